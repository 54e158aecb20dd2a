// The scene list and its commands: one row per scene of the show, its buttons, the rename
// dialog and the timecode field, all handing over to the show's scenes (orvo::ShowScenes),
// whose notifications bring the list up to date. Message thread only.

#include "MainComponent.h"

#include "Palette.h"
#include "engine/SessionFormat.h"
#include "engine/Timecode.h"
#include "Layout.h"

namespace
{
// Turns clicks and edits in the scene list into calls on the show's scenes, and brings the list
// into line when they report a change. A row holds a copy of what it displays, filled in by
// refreshComponentForRow whenever the list box updates, so the scenes themselves remain the one
// source. Dialogs and menus answer later, so they keep an index or the scene itself and check it
// again before acting. Timecode edits from a row, its menu and the buttons all pass through
// setSceneTc.
const juce::String invalidTimecodeNotice { "Invalid timecode: use HH:MM:SS:FF" };
constexpr juce::uint32 invalidTimecodeNoticeMs = 4000;
const juce::String noCurrentSceneNotice { "No scene is current: recall one to update it" };
constexpr juce::uint32 noCurrentSceneNoticeMs = 4000;
// Results start at 1 because a popup menu returns 0 when it is dismissed.
constexpr int renameResult = 1, clearTimecodeResult = 2;
constexpr int deleteResult = 1;
const juce::String renameField { "name" };   // the rename dialog's text field

/** One row of the scene list: a card with the scene's number, name, Program Change number
    and an editable timecode field. */
class SceneRow : public juce::Component
{
public:
    // The owner is kept by reference, so a row must not outlive it. The index and the texts are
    // still defaults here, and refreshComponentForRow sets them right after construction.
    explicit SceneRow (MainComponent& ownerToUse)
        : owner (ownerToUse)
    {
        // A single click opens the editor. The last argument keeps what was typed when the field
        // loses the focus, instead of discarding it.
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
                // A scene without a time shows dashes as a placeholder. They are removed on
                // opening, so the user types into an empty field, and the change is not announced
                // as an edit.
                if (editor->getText().startsWith ("--"))
                    editor->setText ({}, false);

                editor->setJustification (juce::Justification::centred);
            }
        };

        // Posted: setSceneTc rebuilds the list, which may replace this row while its label
        // is still finishing the edit.
        tcLabel.onTextChange = [this]
        {
            // Index and text are copied now, while the row still exists; the posted call uses
            // nothing of the row itself.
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

        // The badge is inset by 4 at top and bottom. A row lower than 8 pixels gives it a height
        // of 0, not a negative one.
        const juce::Rectangle<float> badge (4.0f, 4.0f, 22.0f, (float) juce::jmax (h - 8, 0));
        g.setColour (current ? orvo::colours::accent : orvo::colours::dim);
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        // People count scenes from 1, while the Program Change label further down shows the index
        // itself: the third row reads 3 and PC2.
        g.drawText (juce::String (index + 1), badge, juce::Justification::centred, false);

        g.setColour (orvo::colours::text);
        g.setFont (juce::Font (12.5f, current ? juce::Font::bold : juce::Font::plain));
        // The name starts at 34 and leaves 122 pixels free at the right for the time field and the
        // PC label. In a row 300 wide it may take 144, and it is squeezed to 80 % before it is
        // cut.
        g.drawFittedText (sceneName, 34, 0, w - 156, h, juce::Justification::centredLeft, 1, 0.8f);

        // Children are painted after their parent, so this plate ends up behind the label's text.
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
        tcLabel.setBounds (orvo::layout::scenePanel::sceneRowTimeField (getWidth(), getHeight()));
    }

    // The click count keeps the second release of a double click from recalling again. The first
    // release has already recalled the scene by then, so a double click recalls it and then opens
    // the rename dialog.
    void mouseUp (const juce::MouseEvent& event) override
    {
        if (event.mods.isPopupMenu())
            showRowMenu();
        else if (event.getNumberOfClicks() == 1)
            owner.getShow().getScenes().recallScene (index);
    }

    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        owner.renameSceneAt (index);
    }

    MainComponent& owner;
    juce::Label tcLabel;
    // Counted from 0, and valid until the list next changes. Rows are reused for other scenes, so
    // it is assigned anew at each refresh.
    int index = 0;
    bool current = false;
    juce::String sceneName;

private:
    void showRowMenu()
    {
        juce::PopupMenu menu;
        menu.addItem (renameResult, "Rename");
        menu.addItem (clearTimecodeResult, "Clear timecode");

        // The index is copied when the menu opens, since the row may be reused or deleted before
        // the answer. Both commands ignore an index that no longer belongs to a scene.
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
    storeButton.onClick = [this] { showScenes.storeNewScene(); };
    updateButton.onClick = [this]
    {
        // A false result is answered with the notice that no scene is current, so the press does
        // not pass without a word.
        if (! showScenes.updateCurrentScene())
            showNotice (noCurrentSceneNotice, noCurrentSceneNoticeMs);
    };

    renameButton.onClick = [this] { renameSceneAt (showScenes.getCurrentScene()); };
    deleteButton.onClick = [this] { askToDeleteCurrentScene(); };
    prevButton.onClick = [this] { showScenes.recallPreviousScene(); };
    nextButton.onClick = [this] { showScenes.recallNextScene(); };

    setTcButton.onClick = [this]
    {
        // A negative index means that no scene is current, and the press then does nothing.
        if (const auto current = showScenes.getCurrentScene(); current >= 0)
            setSceneTc (current, incomingTimecodeText());
    };

    clearTcButton.onClick = [this]
    {
        if (const auto current = showScenes.getCurrentScene(); current >= 0)
            setSceneTc (current, {});
    };

    // A click leaves the focus where it was, so a later Return never repeats a scene command.
    for (auto* button : { &storeButton, &updateButton, &renameButton, &deleteButton,
                          &prevButton, &nextButton, &setTcButton, &clearTcButton })
        orvo::neverTakeKeyboardFocus (*button);
}

juce::String MainComponent::incomingTimecodeText() const
{
    const auto& reader = engine.getTimecodeReader();

    // Before the first frame there is no time to unpack, so zero is offered. After that the last
    // time received is used, even if timecode has stopped since.
    if (reader.frameCount.load() == 0)
        return "00:00:00:00";

    return orvo::timecode::toString (orvo::timecode::unpack (reader.time.load()));
}

//==============================================================================
void MainComponent::sceneListChanged()
{
    // The count has to be brought up to date first: the list box ignores a row beyond the number
    // it knows, so a scene just added as the fifth could not be selected while it still counts
    // four.
    sceneList.updateContent();

    // The highlight is the current scene's row, or none.
    if (const auto current = showScenes.getCurrentScene(); current >= 0)
        sceneList.selectRow (current, true);
    else
        sceneList.deselectAllRows();

    sceneList.repaint();
}

// Every recall ends here, from the list, its buttons, MIDI or elsewhere.
void MainComponent::sceneRecalled (int index)
{
    // Unlike sceneListChanged, this lets the list scroll, so a scene recalled from elsewhere comes
    // into view. The update then passes through refreshComponentForRow, which moves the current
    // mark to the new row.
    sceneList.selectRow (index);
    sceneList.updateContent();
    sceneList.repaint();
}

void MainComponent::chaseChanged (bool on)
{
    // Sends no notification, because the button is following a change that has already happened
    // and must not ask for it again.
    chaseButton.setToggleState (on, juce::dontSendNotification);
}

void MainComponent::renameSceneAt (int index)
{
    if (! showScenes.isSceneIndex (index))
        return;

    // The dialog is not held by a smart pointer: the modal state deletes it at the end, so the
    // callback may still read the text field through the plain pointer.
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

// No value means that the dialog was cancelled. An empty name is still a value and is passed on to
// renameScene.
void MainComponent::renameAnswered (int index, const juce::Optional<juce::String>& newName)
{
    if (newName.hasValue())
        showScenes.renameScene (index, *newName);
}

// Return and Escape both cancel: a stray key never removes a scene.
void MainComponent::askToDeleteCurrentScene()
{
    const auto current = showScenes.getCurrentScene();

    if (! showScenes.isSceneIndex (current))
        return;

    // A ValueTree refers to the shared node and does not copy it, so it still identifies this
    // scene after others have been moved or removed.
    const auto scene = engine.getScenes().getChild (current);
    const auto name = scene.getProperty (orvo::session::name).toString();

    // Created without buttons, so that they can be added below with chosen keys: Delete gets none,
    // and Cancel gets both.
    std::unique_ptr<juce::AlertWindow> dialog (getLookAndFeel().createAlertWindow (
        "Delete scene", "Delete the scene \"" + name + "\"?", {}, {}, {}, juce::MessageBoxIconType::QuestionIcon, 0, this));
    dialog->addButton ("Delete", deleteResult);
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));

    // The pointer is released because the modal state takes over the deletion, as its last
    // argument says.
    dialog.release()->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<MainComponent> (this), scene] (int result)
        {
            if (result == deleteResult && safeThis != nullptr)
                safeThis->deleteConfirmed (scene);
        }), true);
}

// By the time the answer comes, another scene may be current or the scene may be gone:
// only the scene the question named is deleted.
void MainComponent::deleteConfirmed (const juce::ValueTree& scene)
{
    // The position is looked up afresh. If the scene was at 2 and the one at 0 has gone, it is now
    // at 1; if it was removed itself, the result is -1. The comparison is needed because
    // deleteCurrentScene takes no index and acts on whatever is current.
    const auto index = engine.getScenes().indexOf (scene);

    if (index >= 0 && index == showScenes.getCurrentScene())
        showScenes.deleteCurrentScene();
}

// An empty text clears the time, which is how the row menu and the clear button use it.
void MainComponent::setSceneTc (int index, const juce::String& text)
{
    if (! showScenes.isSceneIndex (index))
        return;

    if (! showScenes.setSceneTimecode (index, text))
        showNotice (invalidTimecodeNotice, invalidTimecodeNoticeMs);

    // Reached after a refused text as well, when the row's label still holds what was typed.
    session.changed();
}

//==============================================================================
int MainComponent::getNumRows()
{
    return showScenes.sceneCount();
}

// The list box hands over the ownership of existing, so it must be either returned or deleted
// here. The returned row belongs to the list box again.
juce::Component* MainComponent::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // The list box may ask for rows past the last scene to fill its visible area, and these stay
    // empty.
    if (! showScenes.isSceneIndex (row))
    {
        delete existing;
        return nullptr;
    }

    // The cast gives null both for no component and for one of another type. Deleting null does
    // nothing, so the two cases share one path.
    auto* sceneRow = dynamic_cast<SceneRow*> (existing);

    if (sceneRow == nullptr)
    {
        delete existing;
        sceneRow = new SceneRow (*this);
    }

    const auto scene = engine.getScenes().getChild (row);
    const auto timed = scene.hasProperty (orvo::session::tc);

    sceneRow->index = row;
    sceneRow->current = row == showScenes.getCurrentScene();
    sceneRow->sceneName = scene.getProperty (orvo::session::name).toString();
    // Without dontSendNotification, filling the label would count as an edit, and onTextChange
    // would write the time back through setSceneTc, placeholder included.
    sceneRow->tcLabel.setText (timed ? scene.getProperty (orvo::session::tc).toString() : juce::String (orvo::timecode::noTimeText),
                               juce::dontSendNotification);
    sceneRow->tcLabel.setColour (juce::Label::textColourId, timed ? orvo::colours::text : orvo::colours::dim.withAlpha ((juce::uint8) 0x80));
    // The plain fields set above do not trigger a repaint by themselves.
    sceneRow->repaint();
    return sceneRow;
}
