// Session files, autosave and crash recovery on a real main component: the start-up with and
// without a crash marker, the recovery dialog, the autosave counters and the moments the
// autosave must wait, and NEW / OPEN / SAVE with their failures.

#include "show/SafeXml.h"
#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

using namespace orvo::test;

namespace
{
const juce::String crashTitle { "Orvo Rack did not quit normally" };
const juce::String bypassedAnswer { "Reload with all plug-ins bypassed" };
const juce::String emDash { juce::CharPointer_UTF8 ("\xe2\x80\x94") };

/** A settings folder of its own, whose known-plug-in list holds the gain plug-in. */
class SessionFileTest : public testing::Test
{
protected:
    SessionFileTest()
    {
        orvo::test::writeSettingsFile (config.settingsFile(), [] (juce::PropertiesFile& settings)
        {
            settings.setValue ("pluginList", pluginListXml ({ gainPlugin() }).get());
        });
    }

    ~SessionFileTest() override
    {
        dismissAllAlerts();
    }

    juce::File settingsFolder() const   { return config.settingsFolder(); }
    juce::File autosaveFile() const     { return settingsFolder().getChildFile ("last-session.orvorack"); }
    juce::File crashMarker() const      { return settingsFolder().getChildFile ("running.flag"); }
    juce::File documents() const        { return config.getFolder().getChildFile ("Documents"); }
    juce::File crashedCopy() const      { return settingsFolder().getChildFile ("last-session.crashed.orvorack"); }
    juce::File earlierCrashedCopy() const { return settingsFolder().getChildFile ("last-session.crashed.1.orvorack"); }

    /** Two racks, three gain plug-ins and two scenes. */
    static juce::ValueTree showSession()
    {
        auto vox = rackTree (1, "Vox");
        vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.5f)), nullptr);
        vox.appendChild (slotTree (gainPlugin(), 4), nullptr);
        auto keys = rackTree (2, "Keys");
        keys.appendChild (slotTree (gainPlugin(), 7), nullptr);
        return sessionOf ({ vox, keys }, { sceneTree ("Intro", "00:00:10:00"), sceneTree ("Outro") });
    }

    /** The plug-ins running in the racks. */
    static int pluginCount (MainComponent& main)
    {
        int count = 0;

        for (auto* rack : main.getShow().getEngine().getRacks())
            for (auto& slot : rack->slots)
                count += slot != nullptr && slot->instance != nullptr ? 1 : 0;

        return count;
    }

    static int bypassedCount (MainComponent& main)
    {
        int count = 0;

        for (auto* rack : main.getShow().getEngine().getRacks())
            for (auto& slot : rack->slots)
                count += slot != nullptr && slot->bypass.load() ? 1 : 0;

        return count;
    }

    static bool waitForLoad (MainComponent& main)
    {
        return orvo::test::pumpUntil ([&] { return ! main.getShow().getEngine().isLoadingSession(); }, 20000);
    }

    /** Runs the autosave counters for a number of refresh ticks, as the refresh does. */
    static void tick (MainComponent& main, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            main.getShow().tickAutosave();
    }

    /** Runs the autosave counters tick by tick until the condition holds; false if it still
        does not after twice the ticks of the countdown after a change. */
    static bool tickUntil (MainComponent& main, const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2 * AutosaveCounters::ticksAfterChange && ! condition(); ++i)
            main.getShow().tickAutosave();

        return condition();
    }

    /** The "SLOT" elements of a session file. */
    static juce::Array<juce::XmlElement*> slotsIn (juce::XmlElement& session)
    {
        juce::Array<juce::XmlElement*> slots;

        for (auto* rack : session.getChildWithTagNameIterator ("RACK"))
            for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
                slots.add (slot);

        return slots;
    }

    orvo::test::ScopedConfigHome config;
};

/** Text that the framework's XML reader would recurse into a hundred thousand times. */
juce::String deeplyNested (const juce::String& root)
{
    juce::String text;
    text.preallocateBytes (1200000);
    text << "<" << root << ">";

    for (int i = 0; i < 100000; ++i)
        text << "<A>";

    return text;
}

/** A session with more racks than a session may hold. */
juce::String tooManyRacks()
{
    juce::String text ("<ORVORACK version=\"1\">");

    for (int i = 1; i <= orvo::maxSessionRacks + 1; ++i)
        text << "<RACK id=\"" << i << "\" name=\"R\"/>";

    return text + "</ORVORACK>";
}

/** Ways a document from outside can be made that the host must refuse without reading it
    through. Each writes the document to the file it is given. */
struct HostileDocument
{
    const char* what;
    std::function<void (const juce::File&)> make;
};

std::function<void (const juce::File&)> withText (const juce::String& text)
{
    return [text] (const juce::File& file) { file.replaceWithText (text); };
}

const std::vector<HostileDocument>& hostileSessions()
{
    static const std::vector<HostileDocument> documents {
        { "nested 100000 levels deep", withText (deeplyNested ("ORVORACK")) },
        { "a link to /dev/zero", [] (const juce::File& file)
          {
              file.deleteFile();
              juce::File ("/dev/zero").createSymbolicLink (file, true);
          } },
        { "larger than the size limit", [] (const juce::File& file)
          {
              file.create();
              ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), orvo::maxSessionFileBytes + 1), 0);
          } },
        { "more racks than the limit", withText (tooManyRacks()) },
    };
    return documents;
}

/** A window around the main component that never reaches the screen, for its title. */
struct TitleWindow
{
    explicit TitleWindow (MainComponent& main)
    {
        window.setContentNonOwned (&main, true);
    }

    juce::DocumentWindow window { "Orvo Rack", juce::Colours::grey, 0, false };
};
} // namespace

//==============================================================================
TEST_F (SessionFileTest, NormalExitAutosavesAndTheNextStartRestoresWithoutAsking)
{
    const auto showFile = documents().getChildFile ("Show.orvorack");
    documents().createDirectory();

    {
        MainComponent main;
        EXPECT_EQ (main.getShow().getEngine().getRacks().size(), 1);
        main.getShow().getEngine().getRackForTests (0).name = "Bass";
        ASSERT_TRUE (orvo::test::loadAndWait (main.getShow().getEngine(), *main.getShow().getEngine().getRacks()[0], 2, gainPlugin()).loaded);
        main.getShow().getScenes().storeNewScene();
        main.writeSession (showFile);
    }

    EXPECT_FALSE (crashMarker().exists());
    ASSERT_TRUE (autosaveFile().existsAsFile());

    MainComponent main;
    TitleWindow title (main);
    orvo::test::pumpMessages (50);
    EXPECT_EQ (numAlerts(), 0) << "no question after a normal exit";
    ASSERT_TRUE (waitForLoad (main));

    ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1);
    EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Bass");
    EXPECT_NE (main.getShow().getEngine().getRacks()[0]->slots[2], nullptr);
    EXPECT_EQ (main.getShow().getScenes().sceneCount(), 1);
    EXPECT_EQ (main.getShow().getSession().getCurrentFile(), showFile);
    EXPECT_EQ (title.window.getName(), "Orvo Rack  " + emDash + "  Show");
    EXPECT_TRUE (crashMarker().existsAsFile());
}

// A crash in the middle of an autosave leaves its temporary file behind; the next start
// removes it, and nothing else.
TEST_F (SessionFileTest, TemporaryFilesOfAutosavesCutShortAreRemovedAtStart)
{
    settingsFolder().createDirectory();
    const auto cutShort = settingsFolder().getChildFile ("last-session_temp1a2b3c4d.orvorack");
    const auto others = { settingsFolder().getChildFile ("last-session.crashed.orvorack"),
                          settingsFolder().getChildFile ("Orvo Rack_temp5e6f.settings"),
                          settingsFolder().getChildFile ("other_temp77.orvorack") };
    ASSERT_TRUE (cutShort.replaceWithText ("<?xml version=\"1.0\"?>\n<ORVORACK version=\"1\"><RACK id=\"1\""));

    for (auto& other : others)
        ASSERT_TRUE (other.replaceWithText ("kept"));

    crashMarker().create();
    const MainComponent main;

    EXPECT_FALSE (cutShort.exists());

    for (auto& other : others)
        EXPECT_TRUE (other.existsAsFile()) << other.getFileName();
}

// An autosave that cannot be restored is moved aside, so that the next autosave does not
// replace what it holds; the start-up goes on with one empty rack.
TEST_F (SessionFileTest, UnreadableAutosaveIsKeptAsideAndStartsWithOneEmptyRack)
{
    std::vector<HostileDocument> cases { { "not XML", withText ("not a session <") },
                                         { "another document", withText ("<OTHER><RACK id=\"1\" name=\"Stray\"/></OTHER>") } };
    cases.insert (cases.end(), hostileSessions().begin(), hostileSessions().end());
    const auto aside = settingsFolder().getChildFile ("last-session.unreadable.orvorack");

    for (bool crashed : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (crashed ? " after a crash" : ""));
            aside.deleteFile();
            c.make (autosaveFile());
            const auto sizeBefore = autosaveFile().getSize();

            if (crashed)
                crashMarker().create();

            testing::internal::CaptureStderr();
            MainComponent main;
            orvo::test::pumpMessages (50);
            const auto logged = juce::String (testing::internal::GetCapturedStderr());

            EXPECT_EQ (numAlerts(), 0) << "nothing to offer";
            ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1);
            EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Rack 1");
            EXPECT_FALSE (autosaveFile().exists() || autosaveFile().isSymbolicLink());
            EXPECT_TRUE (aside.exists() || aside.isSymbolicLink());
            EXPECT_EQ (aside.getSize(), sizeBefore);
            EXPECT_TRUE (logged.contains (autosaveFile().getFullPathName() + " cannot be restored")) << logged;
        }
    }
}

//==============================================================================
// After a crash the autosave still holds the crashed session: nothing may overwrite it until
// the user has answered, or "Reload" would bring back the empty start-up session.
TEST_F (SessionFileTest, CrashDialogHoldsTheAutosaveBackAndReloadsWithEveryPluginBypassed)
{
    ASSERT_TRUE (writeSession (showSession(), autosaveFile()));
    crashMarker().create();
    const auto crashedSession = autosaveFile().loadFileAsString();

    MainComponent main;
    orvo::test::pumpMessages (50);

    auto* dialog = findAlert (crashTitle);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getNumButtons(), 3);
    EXPECT_EQ (dialog->getDescription(), crashTitle + ". A plug-in probably crashed last time.\nReload the last session?\n\n"
                                         "A copy of it is kept in " + crashedCopy().getFullPathName());
    ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1) << "the dialog comes up over one empty rack";
    EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Rack 1");
    EXPECT_EQ (pluginCount (main), 0);

    // The countdown after a change, and the periodic autosave a minute after start.
    main.getShow().chainChanged();
    tick (main, AutosaveCounters::ticksBetweenPeriodicSaves);
    EXPECT_EQ (autosaveFile().loadFileAsString(), crashedSession);

    dialog->triggerButtonClick (bypassedAnswer);
    orvo::test::pumpMessages (50);
    ASSERT_TRUE (waitForLoad (main));
    orvo::test::pumpMessages (50);

    ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 2);
    EXPECT_EQ (pluginCount (main), 3);
    EXPECT_EQ (main.getShow().getScenes().sceneCount(), 2);

    EXPECT_EQ (bypassedCount (main), 3);

    // From now on the autosave runs again, and saves the bypassed plug-ins.
    ASSERT_TRUE (tickUntil (main, [&] { return autosaveFile().loadFileAsString() != crashedSession; }));
    const auto saved = juce::parseXML (autosaveFile());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (slotsIn (*saved).size(), 3);

    for (auto* slot : slotsIn (*saved))
        EXPECT_TRUE (slot->getBoolAttribute ("bypass"));
}

TEST_F (SessionFileTest, CrashDialogAnswers)
{
    struct Case { const char* answer; int racks; int plugins; bool bypassed; };
    const Case cases[] {
        { "Reload",      2, 3, false },
        { "Start empty", 1, 0, false },
        { nullptr,       1, 0, false },     // quit with the question open
    };

    // The copy of an earlier crash moves one place on; older ones go.
    crashedCopy().replaceWithText ("<ORVORACK name=\"earlier crash\"/>");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer != nullptr ? c.answer : "no answer");
        ASSERT_TRUE (writeSession (showSession(), autosaveFile()));
        crashMarker().create();
        const auto crashedSession = autosaveFile().loadFileAsString();
        const auto earlierCopy = crashedCopy().loadFileAsString();

        {
            MainComponent main;
            orvo::test::pumpMessages (50);
            auto* dialog = findAlert (crashTitle);
            ASSERT_NE (dialog, nullptr);

            if (c.answer != nullptr)
            {
                dialog->triggerButtonClick (c.answer);
                orvo::test::pumpMessages (50);
                ASSERT_TRUE (waitForLoad (main));
            }

            EXPECT_EQ (main.getShow().getEngine().getRacks().size(), c.racks);
            EXPECT_EQ (pluginCount (main), c.plugins);

            EXPECT_EQ (bypassedCount (main), 0);
        }

        dismissAllAlerts();

        EXPECT_EQ (crashedCopy().loadFileAsString(), crashedSession) << "whatever was answered and saved since";
        EXPECT_EQ (earlierCrashedCopy().loadFileAsString(), earlierCopy);

        if (c.answer == nullptr)
        {
            EXPECT_TRUE (crashMarker().existsAsFile()) << "the next start asks again";
            EXPECT_EQ (autosaveFile().loadFileAsString(), crashedSession);
        }
        else
        {
            EXPECT_FALSE (crashMarker().exists());
            const auto saved = juce::parseXML (autosaveFile());
            ASSERT_NE (saved, nullptr);
            EXPECT_EQ (saved->getNumChildElements() - 1, c.racks) << "the exit saves what was chosen";
        }
    }
}

//==============================================================================
TEST_F (SessionFileTest, AutosaveComesTwoSecondsAfterAChangeAndEveryMinute)
{
    // Only the ticks below run the counters: nothing here runs the message loop.
    MainComponent main;
    tick (main, AutosaveCounters::ticksAfterChange);
    ASSERT_FALSE (autosaveFile().exists()) << "nothing is saved at start";

    main.getShow().chainChanged();
    tick (main, AutosaveCounters::ticksAfterChange - 1);
    EXPECT_FALSE (autosaveFile().exists()) << "not sooner than 2 s";
    tick (main, 1);
    ASSERT_TRUE (autosaveFile().existsAsFile());

    autosaveFile().deleteFile();
    tick (main, AutosaveCounters::ticksBetweenPeriodicSaves - 2 * AutosaveCounters::ticksAfterChange - 1);
    EXPECT_FALSE (autosaveFile().exists()) << "not sooner than a minute after start";
    tick (main, 1);
    EXPECT_TRUE (autosaveFile().existsAsFile());
}

// An edit inside a plug-in (its editor, its own threads) reaches the autosave 2 s later,
// not only with the periodic autosave. The framework tells of it on the thread that made it.
TEST_F (SessionFileTest, PluginParameterChangedOnAnotherThreadArmsTheAutosave)
{
    MainComponent main;
    auto& rack = main.getShow().getEngine().getRackForTests (0);
    ASSERT_TRUE (orvo::test::loadAndWait (main.getShow().getEngine(), rack, 0, gainPlugin()).loaded);
    ASSERT_TRUE (tickUntil (main, [&] { return autosaveFile().existsAsFile() && main.getShow().getSession().autosaveCounters().ticksUntilChangeSave() == 0; }))
        << "the install's own autosave";
    const auto beforeTheEdit = autosaveFile().loadFileAsString();

    std::thread editor ([&] { setGain (*rack.slots[0]->instance, 0.25f); });
    editor.join();
    tick (main, 1);
    EXPECT_GT (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 0);

    ASSERT_TRUE (tickUntil (main, [&] { return autosaveFile().loadFileAsString() != beforeTheEdit; }));
    const auto saved = juce::parseXML (autosaveFile());
    ASSERT_NE (saved, nullptr);
    ASSERT_EQ (slotsIn (*saved).size(), 1);
    EXPECT_EQ (slotsIn (*saved)[0]->getStringAttribute ("state"), gainStateText (0.25f));

    // A plug-in taken out of its slot is no longer listened to: its changes arm nothing.
    auto* instance = rack.slots[0]->instance.get();
    main.getShow().getEngine().onSlotRemoved (rack.slots[0].get());
    setGain (*instance, 0.5f);
    tick (main, 1);
    EXPECT_EQ (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 0);
}

// While a load is still creating plug-ins the engine lacks them: an autosave then would
// replace a complete session with one without plug-ins.
TEST_F (SessionFileTest, AutosaveNeverWritesASessionThatIsStillLoading)
{
    ASSERT_TRUE (writeSession (showSession(), autosaveFile()));
    const auto completeSession = autosaveFile().loadFileAsString();

    {
        MainComponent main;
        ASSERT_TRUE (main.getShow().getEngine().isLoadingSession()) << "the plug-ins arrive through the message loop";

        main.getShow().getSession().autosave();
        EXPECT_EQ (autosaveFile().loadFileAsString(), completeSession);
    }

    EXPECT_EQ (autosaveFile().loadFileAsString(), completeSession) << "quitting during a load keeps the last complete autosave";
    EXPECT_FALSE (crashMarker().exists());

    // A periodic autosave that falls due during a load comes once the load is complete.
    MainComponent main;
    autosaveFile().deleteFile();
    tick (main, AutosaveCounters::ticksBetweenPeriodicSaves);
    EXPECT_FALSE (autosaveFile().exists()) << "held back while the plug-ins arrive";
    ASSERT_TRUE (waitForLoad (main));
    ASSERT_TRUE (tickUntil (main, [&] { return autosaveFile().existsAsFile(); }));
    const auto saved = juce::parseXML (autosaveFile());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (slotsIn (*saved).size(), 3);
}

// An explicit save during a load would write the user's file without the plug-ins still
// arriving: it is refused with the reason, and the file and the title stay as they were.
TEST_F (SessionFileTest, SaveDuringALoadIsRefusedAndLeavesTheFileWhole)
{
    ASSERT_TRUE (writeSession (showSession(), autosaveFile()));
    documents().createDirectory();
    const auto show = documents().getChildFile ("Show.orvorack");
    ASSERT_TRUE (writeSession (showSession(), show));
    const auto complete = show.loadFileAsString();

    MainComponent main;
    ASSERT_TRUE (main.getShow().getEngine().isLoadingSession());

    main.writeSession (show);
    orvo::test::pumpMessages (50);

    EXPECT_NE (findAlert ("Could not save the session"), nullptr);
    EXPECT_EQ (show.loadFileAsString(), complete);
    EXPECT_NE (main.getShow().getSession().getCurrentFile(), show);
}

//==============================================================================
// A failed write changes neither the current file nor the title, tells the user which file
// and why, and leaves any earlier file whole.
TEST_F (SessionFileTest, FailedSaveShowsTheFileAndReasonAndChangesNothing)
{
    MainComponent main;
    TitleWindow title (main);
    documents().createDirectory();
    const auto plainFile = documents().getChildFile ("plain");
    plainFile.replaceWithText ("a file, not a folder");
    const auto existing = documents().getChildFile ("Show.orvorack");

    main.writeSession (existing);
    ASSERT_EQ (main.getShow().getSession().getCurrentFile(), existing);
    const auto earlierContent = existing.loadFileAsString();
    main.getShow().getEngine().addRack ("Added after the save");
    main.getShow().getSession().setCurrentFile (juce::File());
    main.updateTitle();

    struct Case { const char* what; juce::File target; bool limitFileSize; };
    const Case cases[] {
        { "folder that does not exist", documents().getChildFile ("missing/Show.orvorack"), false },
        { "path through a file", plainFile.getChildFile ("Show.orvorack"), false },
        { "disk full", existing, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rlimit previous {};
        getrlimit (RLIMIT_FSIZE, &previous);
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

        if (c.limitFileSize)
        {
            // Writes past 64 bytes fail as on a full disk.
            auto limited = previous;
            limited.rlim_cur = 64;
            setrlimit (RLIMIT_FSIZE, &limited);
        }

        main.writeSession (c.target);
        main.getShow().getSession().autosave();

        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
        orvo::test::pumpMessages (50);

        auto* alert = findAlert ("Could not save the session");
        ASSERT_NE (alert, nullptr);
        const auto message = alert->getDescription().fromFirstOccurrenceOf (". ", false, false);
        EXPECT_TRUE (message.startsWith (c.target.getFullPathName() + "\n")) << message;
        EXPECT_TRUE (message.fromFirstOccurrenceOf ("\n", false, false).trim().isNotEmpty()) << "a reason";
        dismissAllAlerts();

        EXPECT_EQ (main.getShow().getSession().getCurrentFile(), juce::File());
        EXPECT_EQ (title.window.getName(), "Orvo Rack");
        EXPECT_EQ (existing.loadFileAsString(), earlierContent) << "the earlier file is whole";
        EXPECT_EQ (documents().findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
        EXPECT_EQ (settingsFolder().findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
    }

    const auto saved = documents().getChildFile ("Saved.orvorack");
    main.writeSession (saved);
    orvo::test::pumpMessages (50);
    EXPECT_EQ (numAlerts(), 0);
    EXPECT_EQ (main.getShow().getSession().getCurrentFile(), saved);
    EXPECT_EQ (title.window.getName(), "Orvo Rack  " + emDash + "  Saved");
    EXPECT_EQ (main.getShow().getSettings().getValue ("currentFile"), saved.getFullPathName()) << "a save autosaves";
    EXPECT_TRUE (juce::parseXML (saved)->hasTagName ("ORVORACK"));

    // SAVE with a current file writes to it without asking.
    main.getShow().getEngine().getRackForTests (0).name = "Renamed";
    partsOf (main).saveButton.triggerClick();
    orvo::test::pumpMessages (50);
    EXPECT_TRUE (saved.loadFileAsString().contains ("Renamed"));
}

TEST_F (SessionFileTest, OpeningSomethingThatIsNotASessionLeavesTheShowAlone)
{
    MainComponent main;
    main.getShow().getEngine().getRackForTests (0).name = "Current";
    main.getShow().getScenes().storeNewScene();
    const auto keptFile = documents().getChildFile ("Kept.orvorack");
    main.getShow().getSession().setCurrentFile (keptFile);

    documents().createDirectory();
    std::vector<HostileDocument> cases {
        { "not XML", withText ("this is not a session <") },
        { "another XML document", withText ("<?xml version=\"1.0\"?><PLAYLIST><RACK id=\"1\" name=\"Stray\"/></PLAYLIST>") },
        { "no file", nullptr },
    };
    cases.insert (cases.end(), hostileSessions().begin(), hostileSessions().end());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = documents().getChildFile (juce::String (c.what).replaceCharacters (" /", "--") + ".orvorack");

        if (c.make != nullptr)
            c.make (file);

        main.openSessionFile (file);
        orvo::test::pumpMessages (50);

        auto* alert = findAlert ("Could not open the session");
        ASSERT_NE (alert, nullptr);
        EXPECT_TRUE (alert->getDescription().contains (file.getFullPathName()));
        dismissAllAlerts();

        ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1);
        EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Current");
        EXPECT_EQ (main.getShow().getScenes().sceneCount(), 1);
        EXPECT_EQ (main.getShow().getSession().getCurrentFile(), keptFile);
        EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 0);
    }

    // The whole show opens, without an alert.
    const auto opensWhole = [&] (const juce::File& file)
    {
        main.openSessionFile (file);
        ASSERT_TRUE (waitForLoad (main));
        orvo::test::pumpMessages (50);

        EXPECT_EQ (numAlerts(), 0);
        EXPECT_EQ (main.getShow().getEngine().getRacks().size(), 2);
        EXPECT_EQ (pluginCount (main), 3);
        EXPECT_EQ (main.getShow().getScenes().sceneCount(), 2);
        EXPECT_EQ (main.getShow().getSession().getCurrentFile(), file);
    };

    const auto show = documents().getChildFile ("Show.orvorack");
    ASSERT_TRUE (writeSession (showSession(), show));
    opensWhole (show);
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), -1);

    // Text between the elements is damage (the host writes none): it is left out, the show opens.
    const auto strayText = documents().getChildFile ("Stray text.orvorack");
    ASSERT_TRUE (strayText.replaceWithText (show.loadFileAsString().replace ("<RACK ", "stray<RACK ")
                                                                     .replace ("<SLOT ", "x<SLOT ")));
    opensWhole (strayText);
}

TEST_F (SessionFileTest, PluginsThatFailToLoadAreListedInOneAlert)
{
    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 0), nullptr);
    vox.appendChild (slotTree (passPlugin(), 1), nullptr);
    const auto file = documents().getChildFile ("Partial.orvorack");
    documents().createDirectory();
    ASSERT_TRUE (writeSession (sessionOf ({ vox }), file));

    MainComponent main;
    main.getShow().getKnownPluginList().addToBlacklist (passPlugin().fileOrIdentifier);   // excluded: not checked at the open
    main.openSessionFile (file);
    ASSERT_TRUE (waitForLoad (main));
    orvo::test::pumpMessages (50);

    auto* alert = findAlert ("Some plug-ins could not be loaded");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getDescription(), "Some plug-ins could not be loaded. Vox : Orvo Test Pass (not in the plug-in list: scan it first)");
    EXPECT_EQ (pluginCount (main), 1);
}

TEST_F (SessionFileTest, NewAsksAndThenStartsAnEmptySession)
{
    for (auto* answer : { "Cancel", "New" })
    {
        SCOPED_TRACE (answer);
        MainComponent main;
        main.getShow().getEngine().getRackForTests (0).name = "Old";
        main.getShow().getEngine().addRack ("Older");
        main.getShow().getScenes().storeNewScene();
        main.getShow().getEngine().setMuteAll (true);
        main.getShow().getSession().setCurrentFile (documents().getChildFile ("Old.orvorack"));

        partsOf (main).newButton.triggerClick();
        orvo::test::pumpMessages (50);
        auto* question = findAlert ("New session");
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->getDescription(), "New session. Close the current session? Unsaved changes will be lost.");
        question->triggerButtonClick (answer);
        orvo::test::pumpMessages (50);

        const auto cleared = juce::String (answer) == "New";
        ASSERT_EQ (main.getShow().getEngine().getRacks().size(), cleared ? 1 : 2);
        EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, cleared ? "Rack 1" : "Old");
        EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->id, cleared ? 1 : main.getShow().getEngine().getRacks()[0]->id);
        EXPECT_EQ (main.getShow().getScenes().sceneCount(), cleared ? 0 : 1);
        EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), cleared ? -1 : 0);
        EXPECT_EQ (main.getShow().getSession().getCurrentFile() == juce::File(), cleared);
        EXPECT_TRUE (main.getShow().getEngine().isMuteAllOn()) << "the global mute stays";
    }
}
