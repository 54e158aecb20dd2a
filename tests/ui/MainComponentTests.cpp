/*
 * Starts real main components on a private settings folder and checks that controls, engine and
 * settings agree after a start, a click, a load or a resize. State to be restored is written to
 * the settings file or the autosave first, because the main component reads both as it starts.
 * Button clicks made with triggerClick arrive as messages, so the message loop is pumped before
 * their effect is checked. Main components are local to the test bodies, and several sit in an
 * inner block so that what remains after their end can be checked too.
 */
#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "support/ViewFixtures.h"
#include "show/TimecodeSource.h"
#include "ui/MainComponent.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;
using orvo::test::pumpMessages;

namespace
{
/** Gives each test a settings folder of its own (the host reads XDG_CONFIG_HOME). */
class MainComponentTest : public testing::Test
{
protected:
    juce::File settingsFolder() const     { return configHome.settingsFolder(); }
    juce::File settingsFile() const       { return configHome.settingsFile(); }
    // Exists while a main component lives and is removed when it is destroyed normally.
    juce::File crashMarker() const        { return settingsFolder().getChildFile ("running.flag"); }
    // The session that a starting main component restores by itself; a test puts one here to start
    // with racks of its own.
    juce::File autosaveFile() const       { return settingsFolder().getChildFile ("last-session.orvorack"); }

    // Call this before building the main component, which takes the values over at its start.
    void writeSettings (const juce::StringPairArray& values)
    {
        // Written through a PropertiesFile, so the text has the form the host itself reads. A
        // failure ends this helper but not the test that called it.
        ASSERT_TRUE (orvo::test::writeSettingsFile (settingsFile(), [&] (juce::PropertiesFile& file)
        {
            for (auto& key : values.getAllKeys())
                file.setValue (key, values[key]);
        }));
    }

    // Built before the test body and destroyed after it, so the folder is still there when a main
    // component ends and removes its crash marker.
    orvo::test::ScopedConfigHome configHome;
};
} // namespace

TEST_F (MainComponentTest, FirstStartHasOneRackAndEveryDefault)
{
    // Any file found here would turn the checks of defaults into checks of stored values.
    ASSERT_FALSE (settingsFile().exists());

    {
        // Lives in a block of its own, so that it is destroyed before the last check looks for the
        // crash marker.
        MainComponent main;

        EXPECT_EQ (main.getWidth(), orvo::layout::windowWidth);
        EXPECT_EQ (main.getHeight(), orvo::layout::windowHeight);
        ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1);
        EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Rack 1");
        EXPECT_FALSE (partsOf (main).verticalView);
        EXPECT_EQ (partsOf (main).viewport.getViewedComponent(), &partsOf (main).rackList);
        EXPECT_EQ (partsOf (main).rackList.items.size(), 1);
        ASSERT_NE (partsOf (main).stripList, nullptr);
        // The console view exists from the start but holds no strips while the rack list is the
        // view shown.
        EXPECT_TRUE (partsOf (main).stripList->items.isEmpty());
        EXPECT_EQ (partsOf (main).sceneList.getModel()->getNumRows(), 0);

        EXPECT_TRUE (partsOf (main).multicoreButton.getToggleState());
        EXPECT_TRUE (main.getShow().getEngine().isMulticoreOn());
        EXPECT_TRUE (partsOf (main).midiPcButton.getToggleState());
        EXPECT_TRUE (main.getShow().getEngine().isProgramChangeRecallOn());
        EXPECT_TRUE (main.getShow().getJackMidi().isEnabled());
        EXPECT_FALSE (partsOf (main).muteAllButton.getToggleState());
        EXPECT_FALSE (partsOf (main).chaseButton.getToggleState());
        EXPECT_FALSE (main.getShow().getScenes().isChaseOn());
        EXPECT_EQ (partsOf (main).tcSourceBox.getSelectedId(), (int) orvo::TimecodeSource::off);
        EXPECT_EQ (main.getShow().getEngine().getTimecodeReader().source.load(), (int) orvo::timecode::Reader::sourceOff);
        EXPECT_FALSE (main.getRemote().setup.oscIn);
        EXPECT_FALSE (main.getRemote().setup.oscOut);
        EXPECT_EQ (main.getRemote().setup.oscInPort, 8000);
        EXPECT_EQ (main.getRemote().setup.oscOutPort, 9000);
        EXPECT_EQ (main.getRemote().setup.oscHost, "127.0.0.1");

        // Shows that the host took up the test's folder and is not working on the settings of the
        // user who runs the tests.
        EXPECT_EQ (main.getShow().getSettings().getFile(), settingsFile());
        EXPECT_TRUE (crashMarker().existsAsFile());
    }

    EXPECT_FALSE (crashMarker().exists()) << "a normal exit removes the crash marker";
}

TEST_F (MainComponentTest, StoredSettingsAreApplied)
{
    // Every value here differs from the default that the first-start test expects, so a setting
    // that was not read would fail its check.
    juce::StringPairArray values;
    values.set ("verticalView", "1");
    values.set ("multicore", "0");
    values.set ("midiPC", "0");
    values.set ("jackMidiIn", "0");
    values.set ("tcChase", "1");
    // Read as LTC on the second input: the reader ends up with channel 1, counted from zero.
    values.set ("tcSource", "11");
    values.set ("oscIn", "1");
    values.set ("oscInPort", "8100");
    values.set ("oscHost", "10.0.0.7");
    writeSettings (values);

    MainComponent main;

    EXPECT_TRUE (partsOf (main).verticalView);
    EXPECT_TRUE (partsOf (main).designButton.getToggleState());
    // The viewport shows the strip list itself, and the rack list has no rows, the reverse of a
    // start with defaults.
    EXPECT_EQ (partsOf (main).viewport.getViewedComponent(), partsOf (main).stripList.get());
    EXPECT_EQ (partsOf (main).stripList->items.size(), 1);
    EXPECT_TRUE (partsOf (main).rackList.items.isEmpty());
    EXPECT_FALSE (main.getShow().getEngine().isMulticoreOn());
    EXPECT_FALSE (main.getShow().getEngine().isProgramChangeRecallOn());
    EXPECT_FALSE (main.getShow().getJackMidi().isEnabled());
    EXPECT_TRUE (partsOf (main).chaseButton.getToggleState());
    EXPECT_TRUE (main.getShow().getScenes().isChaseOn());
    EXPECT_EQ (main.getShow().getEngine().getTimecodeReader().source.load(), (int) orvo::timecode::Reader::sourceLtc);
    EXPECT_EQ (main.getShow().getEngine().getTimecodeReader().ltcChannel.load(), 1);
    EXPECT_TRUE (main.getRemote().setup.oscIn);
    EXPECT_EQ (main.getRemote().setup.oscInPort, 8100);
    EXPECT_EQ (main.getRemote().setup.oscHost, "10.0.0.7");
}

// The remote-control settings are read into their ranges, applied at start and written back
// as applied.
TEST_F (MainComponentTest, OscSettingsAreReadIntoTheirRangesAppliedAndStoredAsApplied)
{
    juce::StringPairArray values;
    values.set ("oscIn", "0");
    values.set ("oscInPort", "70000");
    values.set ("oscOut", "1");
    values.set ("oscOutPort", "0");
    values.set ("oscHost", "  ");
    values.set ("oscInAddress", " 127.0.0.1 ");
    writeSettings (values);

    {
        MainComponent main;
        EXPECT_TRUE (partsOf (main).oscButton.isEnabled());
        EXPECT_EQ (main.getRemote().setup.oscInPort, 65535) << "read into the range of ports";
        EXPECT_EQ (main.getRemote().setup.oscOutPort, 1);
        EXPECT_EQ (main.getRemote().setup.oscHost, "127.0.0.1");
        EXPECT_EQ (main.getRemote().setup.oscInAddress, "127.0.0.1");
        // The status is built from the corrected values, so it proves that they were applied and
        // not merely stored: output is on, to port 1 instead of 0.
        EXPECT_EQ (main.getRemote().getStatus(), "Receive off   |   Feedback to 127.0.0.1:1");
    }

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A second PropertiesFile, opened after the main component has gone, reads what is really on
    // disk and not what was held in memory.
    const juce::PropertiesFile saved (settingsFile(), options);

    for (const auto& [key, value] : { std::pair { "oscIn", "0" }, { "oscInPort", "65535" }, { "oscOut", "1" },
                                      { "oscOutPort", "1" }, { "oscHost", "127.0.0.1" }, { "oscInAddress", "127.0.0.1" } })
        EXPECT_EQ (saved.getValue (key), value) << key;
}

TEST_F (MainComponentTest, DamagedSettingsFileGivesDefaultsAndIsRewrittenOnTheNextChange)
{
    // writeSettings is not used here, so the folder has to be made by hand before the broken text
    // can be written.
    ASSERT_TRUE (settingsFolder().createDirectory());
    // The XML breaks off inside an attribute, so the file exists but cannot be parsed.
    ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"multi"));

    MainComponent main;

    EXPECT_TRUE (main.getShow().getEngine().isMulticoreOn());
    EXPECT_FALSE (partsOf (main).verticalView);
    EXPECT_EQ (main.getShow().getEngine().getRacks().size(), 1);

    partsOf (main).multicoreButton.triggerClick();
    pumpMessages (50);
    EXPECT_FALSE (main.getShow().getEngine().isMulticoreOn());
    // Writes at once, so the file can be read on the next line without waiting for a delayed save.
    ASSERT_TRUE (main.getShow().getSettings().save());

    const auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    // The default passed is true, so the check fails if the key is missing as well as if it holds
    // the old value.
    EXPECT_FALSE (main.getShow().getSettings().getBoolValue ("multicore", true));
}

TEST_F (MainComponentTest, UnusableSavedAudioDeviceStillStartsTheHost)
{
    // Neither text opens anything on a machine without sound hardware or JACK server, and
    // the host runs on the fallback preparation.
    for (auto* savedState : { "this is not XML",
                              "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Gone\" audioInputDeviceName=\"Gone\"/>" })
    {
        juce::StringPairArray values;
        values.set ("audioDevice", savedState);
        writeSettings (values);

        MainComponent main;

        EXPECT_EQ (main.getShow().getEngine().getRacks().size(), 1) << savedState;

        // On a machine where some device does open, the rate and block size are that device's, so
        // the fallback figures are checked only when there is none.
        if (main.getShow().getDeviceManager().getCurrentAudioDevice() == nullptr)
        {
            EXPECT_EQ (main.getShow().getEngine().getSampleRate(), 48000.0);
            EXPECT_EQ (main.getShow().getEngine().getBlockSize(), 256);
            // The rack's own buffer has the fallback size too, so the racks were prepared and the
            // engine does not just report the number.
            EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->buffer.getNumSamples(), 256);
        }
    }
}

TEST_F (MainComponentTest, ViewSwitchRebuildsTheShownViewOnly)
{
    MainComponent main;
    main.getShow().getEngine().addRack ("Second");
    // Adding a rack to the engine directly does not tell the views, so they are rebuilt by hand.
    main.rebuildRackViews();
    // Marks the second rack: the value is still there after two switches, since they rebuild rows
    // and leave the engine's racks alone.
    main.getShow().getEngine().getRackForTests (1).gainDb = -6.0f;

    partsOf (main).designButton.triggerClick();
    pumpMessages (50);

    EXPECT_TRUE (partsOf (main).verticalView);
    EXPECT_EQ (partsOf (main).viewport.getViewedComponent(), partsOf (main).stripList.get());
    EXPECT_EQ (partsOf (main).stripList->items.size(), 2);
    EXPECT_TRUE (partsOf (main).rackList.items.isEmpty());
    EXPECT_TRUE (main.getShow().getSettings().getBoolValue ("verticalView", false));

    partsOf (main).designButton.triggerClick();
    pumpMessages (50);

    EXPECT_FALSE (partsOf (main).verticalView);
    EXPECT_EQ (partsOf (main).viewport.getViewedComponent(), &partsOf (main).rackList);
    EXPECT_EQ (partsOf (main).rackList.items.size(), 2);
    EXPECT_TRUE (partsOf (main).stripList->items.isEmpty());
    // Compares addresses: the rebuilt row must refer to the engine's rack itself, not to a copy.
    EXPECT_EQ (&partsOf (main).rackList.items[1]->rack, main.getShow().getEngine().getRacks()[1]);
    EXPECT_FLOAT_EQ (main.getShow().getEngine().getRacks()[1]->gainDb.load(), -6.0f);
}

TEST_F (MainComponentTest, HiddenViewHoldsNoRowsAfterAStartInTheConsoleWithAnAutosave)
{
    juce::StringPairArray values;
    values.set ("verticalView", "1");
    writeSettings (values);
    // The autosave is written straight to its path, so its folder must exist first.
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (orvo::test::writeSession (orvo::test::sessionOf ({ orvo::test::rackTree (1, "Vox"), orvo::test::rackTree (2, "Keys") }),
                                      autosaveFile()));

    MainComponent main;

    ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 2);
    EXPECT_EQ (partsOf (main).stripList->items.size(), 2);
    EXPECT_TRUE (partsOf (main).rackList.items.isEmpty()) << "rows built by the restore are left in the hidden view";

    // A hidden row would read its freed rack here.
    main.getShow().getEngine().removeRack (0);
    main.rebuildRackViews();
    // Calls the change listeners before it returns, so a row that still pointed to the removed
    // rack would be reached within this test.
    main.getShow().getDeviceManager().sendSynchronousChangeMessage();

    EXPECT_EQ (partsOf (main).stripList->items.size(), 1);
    EXPECT_TRUE (partsOf (main).rackList.items.isEmpty());
}

TEST_F (MainComponentTest, MuteAllShowsWhatTheEngineDoesAfterEveryLoad)
{
    auto session = orvo::test::sessionOf ({ orvo::test::rackTree (1, "Vox") });
    // Saved as muted, so the start has to turn on a button that is off by default.
    session.setProperty ("muteAll", true, nullptr);
    ASSERT_TRUE (settingsFolder().createDirectory());
    ASSERT_TRUE (orvo::test::writeSession (session, autosaveFile()));

    MainComponent main;
    pumpMessages (100);

    ASSERT_TRUE (main.getShow().getEngine().isMuteAllOn());
    EXPECT_TRUE (partsOf (main).muteAllButton.getToggleState()) << "restored from the autosave";

    const auto showFile = configHome.getFolder().getChildFile ("Show.orvorack");
    // The same tree is written again with the flag turned round, so loading the file must take the
    // button from on to off.
    session.setProperty ("muteAll", false, nullptr);
    ASSERT_TRUE (orvo::test::writeSession (session, showFile));
    main.openSessionFile (showFile);
    pumpMessages (100);

    ASSERT_FALSE (main.getShow().getEngine().isMuteAllOn());
    EXPECT_FALSE (partsOf (main).muteAllButton.getToggleState()) << "opened from a file";

    // A click inverts what the button shows. Had it stayed lit after the load, this click would
    // have turned it off and left the engine unmuted.
    partsOf (main).muteAllButton.triggerClick();
    pumpMessages (50);
    EXPECT_TRUE (main.getShow().getEngine().isMuteAllOn()) << "the first click mutes";
}

// Menus and alerts are windows of their own: they take the main window's look from the
// process's default while the main component exists.
TEST_F (MainComponentTest, MenusAndAlertsTakeTheLookOfTheMainWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "menus and alerts need an X display (./test provides one)";

    // Kept beyond the block but used after it only for comparing addresses, as the object it
    // points to is gone by then.
    const juce::LookAndFeel* look = nullptr;
    // JUCE gives the window of a popup menu the name "menu" and puts it on the desktop, so it is
    // searched for there and not among the children of the main component.
    const auto shownMenu = []() -> juce::Component*
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* component = desktop.getComponent (i); component->getName() == "menu" && component->isVisible())
                return component;

        return nullptr;
    };

    {
        MainComponent main;
        look = &partsOf (main).rackLookAndFeel;
        // Declared after the main component, so it is destroyed first and never holds a component
        // that has gone.
        orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
        auto& row = *partsOf (main).rackList.items[0];
        // With a plug-in in slot 0 a right click there opens the slot menu, while slot 1 stays
        // empty and a plain click on it offers the plug-ins.
        main.getShow().getEngine().installPlugin (row.rack, 0, std::make_unique<orvo::test::TestProcessor>(), {});
        main.getShow().getScenes().storeNewScene();
        // The list must take notice of the new scene before it has a component for row 0, on which
        // the third menu is opened.
        partsOf (main).sceneList.updateContent();

        const juce::ModifierKeys rightClick (juce::ModifierKeys::rightButtonModifier);
        // Kept as functions, so that each component is looked up when its menu is opened and the
        // first menu can be opened again at the end.
        const std::pair<const char*, std::function<void()>> menus[] {
            { "slot menu", [&] { orvo::test::click (*row.slots[0], { 40.0f, 40.0f }, rightClick); } },
            { "plug-in menu", [&] { orvo::test::click (*row.slots[1], { 20.0f, 20.0f }); } },
            { "scene row menu", [&] { orvo::test::click (*partsOf (main).sceneList.getComponentForRowNumber (0), { 40.0f, 10.0f }, rightClick); } },
        };

        // Looked at at once: a menu closes itself soon in a process without a focused window.
        for (const auto& [what, open] : menus)
        {
            open();
            const auto* menu = shownMenu();
            ASSERT_NE (menu, nullptr) << what;
            EXPECT_EQ (&menu->getLookAndFeel(), look) << what;
            // The closing is finished by the message loop. Without the pump, the search for the
            // next menu could find this one.
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessages (50);
        }

        // Both alerts are opened before either is looked for, so neither may block while it waits
        // for an answer.
        row.removeButton.triggerClick();
        main.renameSceneAt (0);
        pumpMessages (50);

        for (const auto* title : { "Remove rack", "Rename scene" })
        {
            const auto* alert = orvo::test::findAlert (title);
            ASSERT_NE (alert, nullptr) << title;
            EXPECT_EQ (&alert->getLookAndFeel(), look) << title;
        }

        // The alerts use the look that belongs to the main component, so they are closed before it
        // ends.
        orvo::test::dismissAllAlerts();

        // A quit while a menu shows: the menu closes with the main component, whose look it has.
        menus[0].second();
        ASSERT_NE (shownMenu(), nullptr);
    }

    EXPECT_EQ (shownMenu(), nullptr);
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), look) << "the default outlives no main component";
}

TEST_F (MainComponentTest, EngineFlagToggles)
{
    MainComponent main;

    partsOf (main).muteAllButton.triggerClick();
    partsOf (main).midiPcButton.triggerClick();
    pumpMessages (50);

    EXPECT_TRUE (main.getShow().getEngine().isMuteAllOn());
    EXPECT_FALSE (main.getShow().getEngine().isProgramChangeRecallOn());
    // Both toggles reach the engine, but only the program change one is stored. The default of
    // true makes a missing key fail.
    EXPECT_FALSE (main.getShow().getSettings().getBoolValue ("midiPC", true));
    EXPECT_FALSE (main.getShow().getSettings().containsKey ("muteAll")) << "MUTE ALL is never restored at start";
}

TEST_F (MainComponentTest, StatusLineShowsTheNoticeUntilItExpires)
{
    MainComponent main;
    // The status texts below depend on there being no device, so the test stops here if one was
    // opened.
    ASSERT_EQ (main.getShow().getDeviceManager().getCurrentAudioDevice(), nullptr) << "the tests run without a sound device";

    pumpMessages (100);
    EXPECT_EQ (partsOf (main).statusLine, "No audio device found: retrying");

    // Waits for the refresh rather than for a fixed time, so that a loaded machine does not
    // let the notice expire before it is looked at.
    const juce::String notice { "Skipped (no response): Broken" };
    // Real time passes here, unlike in the refresh tests, so the lifetime must leave room for
    // waiting. The wait of 900 ms ends before the 1000 ms are over, and the 5000 ms for the expiry
    // leave ample margin.
    main.showNotice (notice, 1000);
    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return partsOf (main).statusLine == notice; }, 900));

    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return partsOf (main).statusLine != notice; }, 5000));
    EXPECT_TRUE (partsOf (main).statusText.isEmpty());
}

TEST_F (MainComponentTest, SavedAudioDeviceStaysInTheSettingsWhileAnotherIsTried)
{
    juce::StringPairArray values;
    // A raw string, so the quotes of the XML need no escaping. The type and the device name return
    // in the status text as "JACK system".
    values.set ("audioDevice", R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>)");
    writeSettings (values);
    MainComponent main;
    pumpMessages (100);
    EXPECT_EQ (partsOf (main).statusLine, "Audio device unavailable: retrying JACK system");

    // As the dialog does when the user picks a device type that has no device here.
    main.getShow().getDeviceManager().setCurrentAudioDeviceType ("ALSA", true);
    pumpMessages (100);
    EXPECT_EQ (partsOf (main).statusLine, "Audio device unavailable: retrying ALSA");

    // The status follows the type being tried, while the settings still hold the saved one; the
    // user's device would otherwise be lost after a start without it.
    const auto saved = main.getShow().getSettings().getXmlValue ("audioDevice");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "system");
}

TEST_F (MainComponentTest, LayoutPlacesEveryControlForTheWindowSize)
{
    MainComponent main;

    // A window narrower than 1362 pixels keeps the status screen at its minimum width.
    for (const auto size : { juce::Point<int> (1300, 700), juce::Point<int> (1600, 900) })
    {
        const auto w = size.x, h = size.y;
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        // Lays out the children before it returns, so the bounds can be read without pumping
        // messages.
        main.setSize (w, h);

        namespace header = orvo::layout::header;
        namespace scenes = orvo::layout::scenePanel;
        // The expected bounds come from the layout functions themselves, so this checks that each
        // control was given its own rectangle, not that the rectangles look right. Entries without
        // a width argument stay in place whatever the window size.
        const std::pair<juce::Component*, juce::Rectangle<int>> placements[] {
            { &partsOf (main).audioButton, header::audioButton },            { &partsOf (main).pluginsButton, header::pluginsButton },
            { &partsOf (main).oscButton, header::oscButton },                { &partsOf (main).newButton, header::newButton },
            { &partsOf (main).openButton, header::openButton },              { &partsOf (main).saveButton, header::saveButton },
            { &partsOf (main).saveAsButton, header::saveAsButton },          { &partsOf (main).designButton, header::designButton },
            { &partsOf (main).multicoreButton, header::multicoreButton (w) }, { &partsOf (main).muteAllButton, header::muteAllButton (w) },
            { &partsOf (main).tcSourceBox, scenes::timecodeSourceBox (w, h) }, { &partsOf (main).chaseButton, scenes::chaseButton (w, h) },
            { &partsOf (main).midiPcButton, scenes::midiPcButton (w, h) },   { &partsOf (main).prevButton, scenes::prevButton (w, h) },
            { &partsOf (main).nextButton, scenes::nextButton (w, h) },       { &partsOf (main).storeButton, scenes::storeButton (w, h) },
            { &partsOf (main).updateButton, scenes::updateButton (w, h) },   { &partsOf (main).deleteButton, scenes::deleteButton (w, h) },
            { &partsOf (main).renameButton, scenes::renameButton (w, h) },   { &partsOf (main).setTcButton, scenes::setTcButton (w, h) },
            { &partsOf (main).clearTcButton, scenes::clearTcButton (w, h) }, { &partsOf (main).sceneList, scenes::sceneList (w, h) },
            { &partsOf (main).viewport, orvo::layout::racks::viewport (w, h) },
        };

        // The name and title in the message tell which control is misplaced, as the loop itself
        // has only a pointer.
        for (const auto& [component, bounds] : placements)
            EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getTitle();

        EXPECT_EQ (partsOf (main).statusArea, header::statusArea (w));
        EXPECT_EQ (partsOf (main).statusArea.getWidth(), w < 1362 ? 200 : w - 1162);
        EXPECT_EQ (partsOf (main).tcArea, scenes::timecodeArea (w, h));
        // The width of the list follows from the viewport's actual width and the thickness of its
        // scroll bar, so it is read after the viewport has been placed.
        EXPECT_EQ (partsOf (main).rackList.getWidth(), orvo::layout::racks::listExtent (partsOf (main).viewport.getWidth(), partsOf (main).viewport.getScrollBarThickness()));
    }
}
