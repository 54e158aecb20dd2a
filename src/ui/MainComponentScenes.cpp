// The scene list and its commands: one row per scene of the engine, the current scene,
// and storing, updating, renaming, deleting, stepping through, recalling and timing scenes.
// Message thread only; the scenes themselves live in the engine's "SCENES" tree.

#include "MainComponent.h"

#include "Palette.h"
#include "engine/SessionFormat.h"
#include "engine/Timecode.h"

namespace
{
const juce::String invalidTimecodeNotice { "Invalid timecode: use HH:MM:SS:FF" };
constexpr juce::uint32 invalidTimecodeNoticeMs = 4000;
constexpr int renameResult = 1, clearTimecodeResult = 2;
const juce::String renameField { "name" };   // the rename dialog's text field

/** One row of the scene list: a card with the scene's number, name, Program Change number
    and an editable timecode field. */
class SceneRow : public juce::Component
{
public:
    explicit SceneRow (MainComponent& ownerToUse)
        : owner (ownerToUse)
    {
        tcLabel.setEditable (true, true, false);
        tcLabel.setJustificationType (juce::Justification::centred);
        tcLabel.setFont (juce::Font (12.0f, juce::Font::bold));
        tcLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
        tcLabel.setColour (juce::Label::outlineWhenEditingColourId, orvo::colours::accent);
        tcLabel.setColour (juce::Label::textWhenEditingColourId, orvo::colours::text);
        tcLabel.setTooltip ("Scene timecode HH:MM:SS:FF. Click to edit; empty = not triggered by TC.");

        tcLabel.onEditorShow = [this]
        {
            if (auto* editor = tcLabel.getCurrentTextEditor())
            {
                if (editor->getText().startsWith ("--"))
                    editor->setText ({}, false);

                editor->setJustification (juce::Justification::centred);
            }
        };

        // Posted: setSceneTc rebuilds the list, which may replace this row while its label
        // is still finishing the edit.
        tcLabel.onTextChange = [this]
        {
            juce::MessageManager::callAsync ([safeOwner = juce::Component::SafePointer<MainComponent> (&owner),
                                              sceneIndex = index, text = tcLabel.getText()]
            {
                if (safeOwner != nullptr)
                    safeOwner->setSceneTc (sceneIndex, text);
            });
        };

        addAndMakeVisible (tcLabel);
    }

    void paint (juce::Graphics& g) override
    {
        const auto w = getWidth();
        const auto h = getHeight();
        const juce::Rectangle<float> card (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f);

        g.setColour (current ? orvo::colours::accent.withAlpha ((juce::uint8) 0x33) : juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.fillRoundedRectangle (card, 6.0f);

        if (current)
        {
            g.setColour (orvo::colours::accent);
            g.drawRoundedRectangle (card, 6.0f, 1.5f);
        }

        const juce::Rectangle<float> badge (4.0f, 4.0f, 22.0f, (float) juce::jmax (h - 8, 0));
        g.setColour (current ? orvo::colours::accent : orvo::colours::dim);
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText (juce::String (index + 1), badge, juce::Justification::centred, false);

        g.setColour (orvo::colours::text);
        g.setFont (juce::Font (12.5f, current ? juce::Font::bold : juce::Font::plain));
        g.drawFittedText (sceneName, 34, 0, w - 156, h, juce::Justification::centredLeft, 1, 0.8f);

        const auto plate = tcLabel.getBounds().toFloat();
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (plate, 4.0f);
        g.setColour (orvo::colours::fieldOutline);
        g.drawRoundedRectangle (plate, 4.0f, 0.8f);

        g.setColour (orvo::colours::dim);
        g.setFont (juce::Font (8.5f, juce::Font::bold));
        g.drawText ("PC" + juce::String (index), juce::Rectangle<int> (2, 2, juce::jmax (w - 8, 0), h - 4),
                    juce::Justification::centredRight, true);
    }

    void resized() override
    {
        tcLabel.setBounds (getWidth() - 118, 6, 88, getHeight() - 12);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (event.mods.isPopupMenu())
            showRowMenu();
        else if (event.getNumberOfClicks() == 1)
            owner.recallScene (index);
    }

    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        owner.renameSceneAt (index);
    }

    MainComponent& owner;
    juce::Label tcLabel;
    int index = 0;
    bool current = false;
    juce::String sceneName;

private:
    void showRowMenu()
    {
        juce::PopupMenu menu;
        menu.addItem (renameResult, "Rename");
        menu.addItem (clearTimecodeResult, "Clear timecode");

        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                            [safeOwner = juce::Component::SafePointer<MainComponent> (&owner), sceneIndex = index] (int result)
        {
            if (safeOwner == nullptr)
                return;

            if (result == renameResult)
                safeOwner->renameSceneAt (sceneIndex);
            else if (result == clearTimecodeResult)
                safeOwner->setSceneTc (sceneIndex, {});
        });
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SceneRow)
};
} // namespace

//==============================================================================
void MainComponent::setUpSceneCommands()
{
    storeButton.onClick = [this] { storeScene (true); };
    updateButton.onClick = [this] { storeScene (false); };
    renameButton.onClick = [this] { renameSceneAt (currentScene); };
    deleteButton.onClick = [this] { deleteCurrentScene(); };
    prevButton.onClick = [this] { recallPreviousScene(); };
    nextButton.onClick = [this] { recallNextScene(); };

    setTcButton.onClick = [this]
    {
        if (currentScene >= 0)
            setSceneTc (currentScene, incomingTimecodeText());
    };

    clearTcButton.onClick = [this]
    {
        if (currentScene >= 0)
            setSceneTc (currentScene, {});
    };
}

int MainComponent::sceneCount() const
{
    return engine.getScenes().getNumChildren();
}

bool MainComponent::isSceneIndex (int index) const
{
    return juce::isPositiveAndBelow (index, sceneCount());
}

juce::String MainComponent::incomingTimecodeText() const
{
    const auto& reader = engine.getTimecodeReader();

    if (reader.frameCount.load() == 0)
        return "00:00:00:00";

    return orvo::timecode::toString (orvo::timecode::unpack (reader.time.load()));
}

//==============================================================================
void MainComponent::recallScene (int index)
{
    engine.recallSceneAt (index);
}

void MainComponent::recallNextScene()
{
    recallScene (juce::jmin (currentScene + 1, sceneCount() - 1));
}

void MainComponent::recallPreviousScene()
{
    recallScene (currentScene >= 2 ? currentScene - 1 : 0);
}

// Every recall ends here, from the list, its buttons, MIDI or elsewhere: the slots show the
// bypass states the scene has just set.
void MainComponent::sceneRecalled (int index)
{
    currentScene = index;
    sceneList.selectRow (index);
    sceneList.updateContent();
    sceneList.repaint();
    repaintRackViews();
}

void MainComponent::storeScene (bool asNew)
{
    // A current scene that is no longer in the list is stored anew rather than updated.
    if (asNew || ! isSceneIndex (currentScene))
    {
        engine.getScenes().appendChild (engine.captureScene ("Scene " + juce::String (sceneCount() + 1)), nullptr);
        currentScene = sceneCount() - 1;
    }
    else
    {
        const auto old = engine.getScenes().getChild (currentScene);
        auto scene = engine.captureScene (old.getProperty (orvo::session::name).toString());

        if (old.hasProperty (orvo::session::tc))
            scene.setProperty (orvo::session::tc, old.getProperty (orvo::session::tc), nullptr);

        engine.getScenes().removeChild (currentScene, nullptr);
        engine.getScenes().addChild (scene, currentScene, nullptr);
    }

    sceneList.updateContent();
    sceneList.selectRow (currentScene, true);
    sceneList.repaint();
}

void MainComponent::renameSceneAt (int index)
{
    if (! isSceneIndex (index))
        return;

    auto* window = new juce::AlertWindow ("Rename scene", {}, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor (renameField, engine.getScenes().getChild (index).getProperty (orvo::session::name).toString());

    // Ahead of the buttons in the dialog's focus order: whenever the dialog takes the focus,
    // typing goes into the name and Return confirms what was typed.
    window->getTextEditor (renameField)->setExplicitFocusOrder (1);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window is deleted after the callback has run.
    window->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<MainComponent> (this), window, index] (int result)
        {
            if (safeThis != nullptr)
                safeThis->renameAnswered (index, result == 1 ? juce::Optional<juce::String> (window->getTextEditorContents (renameField))
                                                             : juce::nullopt);
        }), true);
}

void MainComponent::renameAnswered (int index, const juce::Optional<juce::String>& newName)
{
    // Taken as typed: an empty name is a name too.
    if (newName.hasValue() && isSceneIndex (index))
        engine.getScenes().getChild (index).setProperty (orvo::session::name, *newName, nullptr);

    sceneList.updateContent();
    sceneList.repaint();
}

void MainComponent::setSceneTc (int index, const juce::String& text)
{
    if (! isSceneIndex (index))
        return;

    auto scene = engine.getScenes().getChild (index);
    const auto trimmed = text.trim();
    orvo::timecode::Time time;

    if (trimmed.isEmpty() || trimmed.startsWith ("--"))
        scene.removeProperty (orvo::session::tc, nullptr);
    else if (orvo::timecode::parse (trimmed.toStdString(), time))
        scene.setProperty (orvo::session::tc, juce::String (orvo::timecode::toString (time)), nullptr);
    else
        showNotice (invalidTimecodeNotice, invalidTimecodeNoticeMs);

    lastChased = orvo::TimecodeChase::unsettled;   // the chase settles again on the times as they are now
    session->changed();
    sceneList.updateContent();
    sceneList.repaint();
}

void MainComponent::deleteCurrentScene()
{
    if (currentScene < 0)
        return;

    // Nothing is recalled: the sound stays as it was.
    engine.getScenes().removeChild (currentScene, nullptr);
    currentScene = juce::jmin (currentScene, sceneCount() - 1);
    sceneList.updateContent();
    sceneList.repaint();
}

//==============================================================================
int MainComponent::getNumRows()
{
    return sceneCount();
}

juce::Component* MainComponent::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    if (! isSceneIndex (row))
    {
        delete existing;
        return nullptr;
    }

    auto* sceneRow = dynamic_cast<SceneRow*> (existing);

    if (sceneRow == nullptr)
    {
        delete existing;
        sceneRow = new SceneRow (*this);
    }

    const auto scene = engine.getScenes().getChild (row);
    const auto timed = scene.hasProperty (orvo::session::tc);

    sceneRow->index = row;
    sceneRow->current = row == currentScene;
    sceneRow->sceneName = scene.getProperty (orvo::session::name).toString();
    sceneRow->tcLabel.setText (timed ? scene.getProperty (orvo::session::tc).toString() : juce::String (orvo::timecode::noTimeText),
                               juce::dontSendNotification);
    sceneRow->tcLabel.setColour (juce::Label::textColourId, timed ? orvo::colours::text : orvo::colours::dim.withAlpha ((juce::uint8) 0x80));
    sceneRow->repaint();
    return sceneRow;
}
