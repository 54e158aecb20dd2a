// The scene list and its commands on a real main component: stepping, storing, updating,
// deleting, renaming and timing scenes. Each scene stores the first rack's gain, so a
// recall shows in that gain.

#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "support/ViewFixtures.h"
#include "ui/MainComponent.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace
{
// storeScenes stores gains of 0 dB and below, so 6 dB matches none of its scenes. Reading it back
// means no recall has touched the rack since it was set.
constexpr float untouchedGain = 6.0f;

// Every check of a recall works the same way: a helper prepares the scenes and sets the gain to
// untouchedGain, the test acts on the main component, and recalledScene() reads from the gain
// which scene came back. GoogleTest builds a new fixture for each test, but the cases in a test's
// table share one.
class SceneListTest : public testing::Test
{
protected:
    /** Stores scenes whose first-rack gains are 0, -1, -2 ... dB, and leaves none current. */
    void storeScenes (int count)
    {
        // The gain encodes the scene's index: three scenes hold 0, -1 and -2 dB, which
        // recalledScene() turns back into 0, 1 and 2.
        for (int i = 0; i < count; ++i)
        {
            rack().gainDb = (float) -i;
            main.getShow().getScenes().storeNewScene();
        }

        // Storing makes the new scene current, so without this call the last one stored would stay
        // current.
        main.getShow().getScenes().sessionReplaced();
        rack().gainDb = untouchedGain;
    }

    /** Makes scene index current (none for -1) by recalling it, and leaves the sound untouched. */
    void makeCurrent (int index)
    {
        if (index < 0)
            main.getShow().getScenes().sessionReplaced();
        else
            main.getShow().getScenes().recallScene (index);

        // The recall above has just set the gain to that scene's own value. Without this reset,
        // recalledScene() would report the preparation as if the tested command had recalled it.
        rack().gainDb = untouchedGain;
    }

    RackEngine::Rack& rack()                    { return main.getShow().getEngine().getRackForTests (0); }
    // A ValueTree refers to shared data, so setting a property on the returned tree edits the
    // engine's scene itself. An index outside the list gives an invalid tree.
    juce::ValueTree scene (int index)           { return main.getShow().getEngine().getScenes().getChild (index); }

    void click (juce::Button& button)
    {
        // triggerClick() only posts the click; the button acts on it once messages are pumped, so
        // a check straight after it would come too early.
        button.triggerClick();
        orvo::test::pumpMessages (20);
    }

    /** The scene whose gain the first rack has now, or -1 when none was recalled. */
    int recalledScene()
    {
        const auto gain = rack().gainDb.load();
        // The exact comparison of floats holds because untouchedGain is written as it stands and
        // not calculated. A gain of -2 dB gives scene 2. The result means something only for
        // scenes made by storeScenes().
        return gain == untouchedGain ? -1 : juce::roundToInt (-gain);
    }

    // Declared before the main component, so it is constructed first and destroyed last: the
    // component both starts and shuts down with this settings folder in place.
    orvo::test::ScopedConfigHome config;
    MainComponent main;
};
} // namespace

//==============================================================================
TEST_F (SceneListTest, PrevAndNextStepThroughTheListAndStopAtItsEnds)
{
    // A current of -1 means that no scene is current, a recalled of -1 that the click must recall
    // nothing.
    struct Case { int scenes; int current; bool next; int recalled; };
    const Case cases[] {
        { 0, -1, false, -1 }, { 0, -1, true, -1 },     // nothing to recall
        { 3, -1, true, 0 },   { 3, -1, false, 0 },      // no current scene: the first
        { 3, 2, true, 2 },    { 3, 0, true, 1 },        // the last recalls itself again
        { 3, 0, false, 0 },   { 3, 1, false, 0 },   { 3, 2, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.next ? "NEXT" : "PREV") + " from " + juce::String (c.current)
                      + " of " + juce::String (c.scenes));
        // The cases share one main component and storing appends, so the scenes of the previous
        // case have to go first.
        main.getShow().getEngine().getScenes().removeAllChildren (nullptr);
        storeScenes (c.scenes);
        makeCurrent (c.current);

        click (c.next ? partsOf (main).nextButton : partsOf (main).prevButton);

        EXPECT_EQ (recalledScene(), c.recalled);
        // A click that recalls nothing must also leave the current scene as it was.
        EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), c.recalled >= 0 ? c.recalled : c.current);

        if (c.recalled >= 0)
        {
            EXPECT_EQ (partsOf (main).sceneList.getSelectedRow(), c.recalled);
        }
    }
}

TEST_F (SceneListTest, StoreAppendsAndUpdateReplacesInPlaceKeepingNameAndTime)
{
    click (partsOf (main).updateButton);
    EXPECT_EQ (main.getShow().getScenes().sceneCount(), 0) << "UPDATE acts on the current scene only";
    EXPECT_EQ (partsOf (main).statusText, "No scene is current: recall one to update it");

    click (partsOf (main).storeButton);
    EXPECT_EQ (scene (0).getProperty ("name").toString(), "Scene 1");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 0);
    click (partsOf (main).storeButton);
    click (partsOf (main).storeButton);
    EXPECT_EQ (scene (2).getProperty ("name").toString(), "Scene 3");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 2);
    EXPECT_EQ (partsOf (main).sceneList.getSelectedRow(), 2);

    // Neither value is one that storing gives by itself, so an update that rebuilt the scene from
    // scratch would lose them visibly.
    scene (1).setProperty ("name", "Chorus", nullptr);
    scene (1).setProperty ("tc", "00:00:10:00", nullptr);
    // These must be deep copies. The tree from scene() shares its data with the engine, so it
    // would change along with the scene and the comparison below could not fail.
    const auto first = scene (0).createCopy();
    const auto last = scene (2).createCopy();

    main.getShow().getScenes().recallScene (1);
    // Set after the recall, which would otherwise put the scene's stored gain back before UPDATE
    // reads it.
    rack().gainDb = -12.0f;
    click (partsOf (main).updateButton);

    ASSERT_EQ (main.getShow().getScenes().sceneCount(), 3);
    EXPECT_EQ (scene (1).getProperty ("name").toString(), "Chorus");
    EXPECT_EQ (scene (1).getProperty ("tc").toString(), "00:00:10:00");
    // The first child of a scene holds the state of the first rack.
    EXPECT_DOUBLE_EQ ((double) scene (1).getChild (0).getProperty ("gain"), -12.0);
    EXPECT_TRUE (scene (0).isEquivalentTo (first));
    EXPECT_TRUE (scene (2).isEquivalentTo (last));
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 1);
}

// DELETE asks first, naming the scene; only the Delete button removes it, a stray Return
// or Escape keeps it. After a delete nothing is current (nothing was recalled), and no row
// is highlighted.
TEST_F (SceneListTest, DeleteAsksNamingTheSceneAndRemovesItOnlyWhenConfirmed)
{
    // The remaining scenes keep their names: deleting the first of three leaves "Scene 2" and
    // "Scene 3", not renumbered.
    struct Case { const char* answer; int scenes; int current; juce::StringArray remaining; int newCurrent; };
    const Case cases[] {
        { "Delete", 3, 2, { "Scene 1", "Scene 2" }, -1 },
        { "Delete", 3, 0, { "Scene 2", "Scene 3" }, -1 },
        { "Delete", 1, 0, {}, -1 },
        { "Cancel", 2, 1, { "Scene 1", "Scene 2" }, 1 },
        { "Return", 2, 1, { "Scene 1", "Scene 2" }, 1 },
        { "Escape", 2, 1, { "Scene 1", "Scene 2" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.answer) + " for " + juce::String (c.current) + " of " + juce::String (c.scenes));
        main.getShow().getEngine().getScenes().removeAllChildren (nullptr);
        storeScenes (c.scenes);
        makeCurrent (c.current);

        click (partsOf (main).deleteButton);

        auto* dialog = orvo::test::findAlert ("Delete scene");
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getDescription(), "Delete scene. Delete the scene \"Scene " + juce::String (c.current + 1) + "\"?");

        // Through the base class the call still reaches the dialog's own keyPressed(), as that is
        // virtual.
        auto& dialogKeys = static_cast<juce::Component&> (*dialog);   // as the dialog's window hands it a key

        if (juce::String (c.answer) == "Return")
            dialogKeys.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        else if (juce::String (c.answer) == "Escape")
            dialogKeys.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            dialog->triggerButtonClick (c.answer);

        orvo::test::pumpMessages (50);
        EXPECT_EQ (orvo::test::numAlerts(), 0);

        juce::StringArray names;

        for (const auto& child : main.getShow().getEngine().getScenes())
            names.add (child.getProperty ("name").toString());

        EXPECT_EQ (names, c.remaining);
        EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), c.newCurrent);
        // getSelectedRow() gives -1 when no row is selected, so newCurrent serves for both checks.
        EXPECT_EQ (partsOf (main).sceneList.getSelectedRow(), c.newCurrent) << "the highlight is the current scene";
        // Deleting must not recall a neighbouring scene in place of the deleted one.
        EXPECT_EQ (recalledScene(), -1) << "the sound stays as it was";
    }

    // The last case kept both its scenes, so the list is not empty here: the question stays away
    // because no scene is current.
    makeCurrent (-1);
    click (partsOf (main).deleteButton);
    EXPECT_EQ (orvo::test::numAlerts(), 0) << "nothing current, nothing to ask about";
}

// A real click on DELETE leaves the keyboard focus where it was: when the main window has the
// focus again after the question, Return, with another scene recalled meanwhile, never asks
// to delete that one.
TEST_F (SceneListTest, ReturnAfterADeleteDeletesNoOtherScene)
{
    storeScenes (3);
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    window.peer().focused = true;
    orvo::test::pumpMessages (50);

    makeCurrent (2);
    auto& deleteButton = partsOf (main).deleteButton;
    // Mouse events are given in the window's coordinates, so the button's centre is converted from
    // its own.
    const auto onButton = window.getLocalPoint (&deleteButton, deleteButton.getLocalBounds().getCentre()).toFloat();
    // A press and a release go through the handling that can move the keyboard focus;
    // triggerClick() would skip it and prove nothing here.
    window.mouse (onButton, true);
    window.mouse (onButton, false);
    // A focused button takes Return as a click, so focus left here would let the key press further
    // down ask about another scene.
    EXPECT_FALSE (deleteButton.hasKeyboardFocus (false));

    // The system hands the focus to the question's window, and back when it closes.
    window.peer().focused = false;
    window.getPeer()->handleFocusLoss();
    orvo::test::pumpMessages (50);

    auto* dialog = orvo::test::findAlert ("Delete scene");
    ASSERT_NE (dialog, nullptr);
    dialog->triggerButtonClick ("Delete");
    orvo::test::pumpMessages (50);
    ASSERT_EQ (main.getShow().getScenes().sceneCount(), 2);

    window.peer().focused = true;
    window.getPeer()->handleFocusGain();
    // The delete left no scene current. Without this recall DELETE would have nothing to ask
    // about, and the test would pass even if Return reached the button.
    makeCurrent (1);
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    orvo::test::pumpMessages (50);

    EXPECT_EQ (orvo::test::numAlerts(), 0);
    orvo::test::dismissAllAlerts();
    EXPECT_EQ (main.getShow().getScenes().sceneCount(), 2);
}

TEST_F (SceneListTest, TypedTimecodesAreStoredInFullFormOrClearedOrRefused)
{
    // A null stored means the property must be gone. Refused input must leave the 00:00:05:00 set
    // before each case.
    struct Case { const char* typed; const char* stored; bool refused; };
    const Case cases[] {
        { "1:2:3:4",        "01:02:03:04", false },
        { " 00:00:20:15 ",  "00:00:20:15", false },
        { "--:--:--:--",    nullptr,       false },
        { "-- anything",    nullptr,       false },
        { "",               nullptr,       false },
        { "ab:cd",          "00:00:05:00", true },
        { "25:00:00:00",    "00:00:05:00", true },
    };

    storeScenes (2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.typed + "\"");
        scene (1).setProperty ("tc", "00:00:05:00", nullptr);
        partsOf (main).statusText.clear();
        // Cleared for each case, so the countdown checked below can only come from this one call.
        main.getShow().getSession().autosaveCounters() = {};

        // The call happens somewhere between two clock readings, so the end of the message is
        // checked as a range. With readings of 1000 and 1005 it must lie between 5000 and 5005.
        const auto before = juce::Time::getMillisecondCounter();
        main.setSceneTc (1, c.typed);

        if (c.stored != nullptr)
        {
            EXPECT_EQ (scene (1).getProperty ("tc").toString(), c.stored);
        }
        else
        {
            EXPECT_FALSE (scene (1).hasProperty ("tc"));
        }

        EXPECT_EQ (partsOf (main).statusText, c.refused ? "Invalid timecode: use HH:MM:SS:FF" : "");

        if (c.refused)
        {
            EXPECT_GE (partsOf (main).statusUntil, before + 4000);
            EXPECT_LE (partsOf (main).statusUntil, juce::Time::getMillisecondCounter() + 4000);
        }

        // This holds for refused input too: the countdown to the autosave starts whether or not
        // the timecode changed.
        EXPECT_EQ (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 60);
        EXPECT_FALSE (scene (0).hasProperty ("tc")) << "only that scene changes";
    }

    // With two scenes, 2 is the first index past the end and -1 lies before the start.
    main.getShow().getSession().autosaveCounters() = {};
    main.setSceneTc (2, "00:00:01:00");
    main.setSceneTc (-1, "00:00:01:00");
    EXPECT_EQ (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 0) << "an index that is not a scene does nothing at all";
}

TEST_F (SceneListTest, RowShowsTheSceneAndItsTimecodeFieldEditsIt)
{
    storeScenes (2);
    // The scenes were stored without the buttons, so the list is told to count its rows now. A row
    // that is not on show has no component to fetch.
    partsOf (main).sceneList.updateContent();

    auto* row = partsOf (main).sceneList.getComponentForRowNumber (1);
    ASSERT_NE (row, nullptr);
    auto* field = dynamic_cast<juce::Label*> (row->getChildComponent (0));
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "--:--:--:--");
    // In a row 400 wide and 40 high the field starts at 282 and ends at 370, which leaves 30
    // pixels on the right, and is 28 high with 6 above and below.
    EXPECT_EQ (field->getBounds(), juce::Rectangle<int> (row->getWidth() - 118, 6, 88, row->getHeight() - 12));

    // The notification makes the label tell its listeners of the change, as an edit by the user
    // does.
    field->setText ("1:2:3:4", juce::sendNotification);
    orvo::test::pumpMessages (50);

    EXPECT_EQ (scene (1).getProperty ("tc").toString(), "01:02:03:04");
    // Fetched again because the list may have replaced the row's component while the messages ran,
    // which would leave the old pointers dangling.
    row = partsOf (main).sceneList.getComponentForRowNumber (1);
    field = dynamic_cast<juce::Label*> (row->getChildComponent (0));
    EXPECT_EQ (field->getText(), "01:02:03:04");
    EXPECT_FALSE (scene (0).hasProperty ("tc"));
}

TEST_F (SceneListTest, RenameTakesTheTextAsTypedOrNothingOnCancel)
{
    storeScenes (2);

    // The cases build on each other: Cancel must leave the "Finale" of the first, and an empty
    // text is taken as a name, not replaced by a default.
    struct Case { const char* button; const char* typed; const char* name; };
    const Case cases[] {
        { "OK", "Finale", "Finale" },
        { "Cancel", "Ignored", "Finale" },
        { "OK", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + " " + c.typed);
        main.renameSceneAt (1);
        orvo::test::pumpMessages (20);

        auto* dialog = orvo::test::findAlert ("Rename scene");
        ASSERT_NE (dialog, nullptr);
        ASSERT_NE (dialog->getTextEditor ("name"), nullptr);
        dialog->getTextEditor ("name")->setText (c.typed);
        dialog->triggerButtonClick (c.button);
        orvo::test::pumpMessages (50);

        EXPECT_EQ (orvo::test::findAlert ("Rename scene"), nullptr);
        EXPECT_EQ (scene (1).getProperty ("name").toString(), c.name);
    }

    main.renameSceneAt (2);
    orvo::test::pumpMessages (20);
    EXPECT_EQ (orvo::test::findAlert ("Rename scene"), nullptr) << "no scene 3";
}

TEST_F (SceneListTest, SetTcTakesTheIncomingTimeAndClearTcRemovesIt)
{
    storeScenes (1);

    click (partsOf (main).setTcButton);
    EXPECT_FALSE (scene (0).hasProperty ("tc")) << "no current scene";

    main.getShow().getScenes().recallScene (0);
    click (partsOf (main).setTcButton);
    EXPECT_EQ (scene (0).getProperty ("tc").toString(), "00:00:00:00") << "no frame decoded yet";

    // Hours, minutes, seconds and frames go straight into the reader, so no timecode signal is
    // needed.
    main.getShow().getEngine().getTimecodeReader().publish ({ 1, 2, 3, 4 }, orvo::timecode::fps25);
    click (partsOf (main).setTcButton);
    EXPECT_EQ (scene (0).getProperty ("tc").toString(), "01:02:03:04");

    click (partsOf (main).clearTcButton);
    EXPECT_FALSE (scene (0).hasProperty ("tc"));
}

// A Program Change recalls on its own path; the slots must still show the bypass states the
// scene sets.
TEST_F (SceneListTest, RecallFromMidiRepaintsTheSlots)
{
    main.getShow().getEngine().installPlugin (rack(), 0, std::make_unique<orvo::test::TestProcessor>(), {});
    // The scene is stored with the bypass on and the slot then switched back, so the recall has a
    // change to make and to show.
    rack().slots[0]->bypass = true;
    main.getShow().getScenes().storeNewScene();
    rack().slots[0]->bypass = false;

    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    const auto light = window.getLocalPoint (partsOf (main).rackList.items[0]->slots[0], orvo::layout::slot::bypassLight.getCentre().toInt());
    orvo::test::pumpMessages (100);   // the first refresh ticks repaint the whole rows
    window.settle();
    // The light must first be seen in its running colour; otherwise the later check could pass
    // without any repaint.
    ASSERT_TRUE (orvo::test::coloursMatch (window.peer().frame.getPixelAt (light.x, light.y), juce::Colour (0xff35d07a), 8));

    // JUCE counts MIDI channels from 1 and programs from 0, so this is program 0 on channel 1,
    // which recalls scene 0.
    main.getShow().getEngine().handleIncomingMidiMessage (nullptr, juce::MidiMessage::programChange (1, 0));
    orvo::test::pumpMessages (100);
    window.settle();

    // Checked before the pixel, so that a recall that failed is told apart from a slot that was
    // not repainted.
    ASSERT_TRUE (rack().slots[0]->bypass.load());
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 0);
    EXPECT_TRUE (orvo::test::coloursMatch (window.peer().frame.getPixelAt (light.x, light.y), juce::Colour (0xff6d737b), 8))
        << "the slot still shows the plug-in running";
}

TEST_F (SceneListTest, RenameDialogTakesTypedTextIntoItsNameField)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the dialog needs an X display (./test provides one)";

    storeScenes (1);
    main.renameSceneAt (0);
    auto* dialog = orvo::test::findAlert ("Rename scene");
    ASSERT_NE (dialog, nullptr);

    // The window manager hands the new window the focus a little after it is shown, and
    // windows of other tests on the display may take it away again meanwhile.
    const auto focusInDialog = [dialog]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // All three are needed: the dialog's window has the system's focus, some component has the
        // keyboard focus, and that component lies inside the dialog.
        return dialog->getPeer()->isFocused() && focused != nullptr && dialog->isParentOf (focused);
    };

    orvo::test::pumpMessages (50);   // what the dialog has posted to itself, as before anyone can type

    // Waits up to 100 rounds of 20 ms, about two seconds, and ends as soon as the dialog has the
    // focus.
    for (int attempt = 0; attempt < 100 && ! focusInDialog(); ++attempt)
    {
        // True at attempts 9, 19, 29 and so on: about every 200 ms the dialog asks for the focus
        // again, in case another window took it.
        if (attempt % 10 == 9)
            dialog->toFront (true);

        orvo::test::pumpMessages (20);
    }

    ASSERT_TRUE (focusInDialog());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), dialog->getTextEditor ("name"));

    // The keys enter through the window's peer, as real typing does, so they reach whichever
    // component has the focus.
    for (const auto& key : { juce::KeyPress ('F', {}, 'F'), juce::KeyPress ('i', {}, 'i'), juce::KeyPress ('n', {}, 'n'),
                            juce::KeyPress (juce::KeyPress::returnKey) })
        dialog->getPeer()->handleKeyPress (key);

    // The dialog's answer arrives a few messages later.
    orvo::test::pumpUntil ([&] { return scene (0).getProperty ("name").toString() == "Fin"; }, 5000);
    // The name must be exactly "Fin": the typed text replaces the old name and is not added to it.
    // If the wait above ran out, this check fails and shows the name found.
    EXPECT_EQ (scene (0).getProperty ("name").toString(), "Fin") << "Return confirms what was typed";
    EXPECT_EQ (orvo::test::findAlert ("Rename scene"), nullptr);
}
