// The session document without a window: files saved by earlier versions load and save back
// byte for byte, a newer version's additions survive, the scene list reads only scenes, the
// crash question and its answers, the notification after each replaced session, and
// autosave failures that are said, retried and keep the next start asking.

#include "show/SessionDocument.h"
#include "show/SessionFile.h"
#include "support/EngineFixtures.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
const juce::File savedSessions { ORVO_TEST_SESSIONS_DIR };

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** An engine with the LV2 format, the settings of a folder of its own and the document on
    them, with the notices it gave. */
class SessionDocumentTest : public testing::Test
{
protected:
    SessionDocumentTest()
    {
        harness.formats.addFormat (new juce::LV2PluginFormat());
        document.onNotice = [this] (const juce::String& text) { notices.add (text); };
        document.onSessionReplaced = [this] { ++replaced; };
    }

    juce::File settingsFolder() const   { return config.settingsFolder(); }
    juce::File autosaveFile() const     { return document.autosaveFile(); }
    juce::File crashMarker() const      { return document.crashMarkerFile(); }

    /** Puts the plug-ins a session names into the known-plug-in list, as they were saved,
        where they are installed here. */
    void knowPluginsOf (const juce::File& file)
    {
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);

        for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
            for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
                if (auto* plugin = slot->getChildByName ("PLUGIN"))
                    if (juce::PluginDescription description; description.loadFromXml (*plugin)
                        && ! description.fileOrIdentifier.contains ("example.invalid"))
                        harness.knownPlugins.addType (description);
    }

    bool waitForLoad()
    {
        return pumpUntil ([&] { return ! harness.engine.isLoadingSession(); }, 20000);
    }

    /** Runs the autosave for a number of refresh ticks. */
    void tick (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            document.tickAutosave();
    }

    ScopedConfigHome config;
    const bool folderMade = settingsFolder().createDirectory().wasOk();
    EngineHarness harness;
    juce::PropertiesFile settings { config.settingsFile(), settingsOptions() };
    SessionDocument document { harness.engine, settings };
    juce::StringArray notices;
    int replaced = 0;
};

/** A file of this version with what a newer version might add: attributes and elements of
    the root, a rack, a slot and the scene list that this version does not know. */
juce::File newerVersionOf (const juce::File& saved, const juce::File& folder)
{
    auto xml = juce::parseXML (saved);
    xml->setAttribute ("version", 2);
    xml->setAttribute ("tempoMap", "120");
    xml->createNewChildElement ("MARKERS")->createNewChildElement ("MARKER")->setAttribute ("at", "00:01:00:00");

    auto* rack = xml->getChildByName ("RACK");
    rack->setAttribute ("colour", "ff00ff");
    rack->createNewChildElement ("SENDS")->setAttribute ("to", 2);

    auto* slot = rack->getChildByName ("SLOT");
    slot->setAttribute ("sidechain", 3);
    slot->createNewChildElement ("AUTOMATION")->setAttribute ("lane", 1);

    xml->getChildByName ("SCENES")->createNewChildElement ("FOLDER")->setAttribute ("name", "Act 1");

    const auto newer = folder.getChildFile ("newer.orvorack");
    xml->writeTo (newer);
    return newer;
}
} // namespace

//==============================================================================
// Files that this version saved, and one from a newer version, open and save back byte for
// byte: a plug-in that is not in the list, held bypasses, scenes and every rack field too.
TEST_F (SessionDocumentTest, SavedFilesOpenAndSaveBackUnchanged)
{
    const auto newer = newerVersionOf (savedSessions.getChildFile ("show.orvorack"), config.getFolder());
    const juce::File files[] { savedSessions.getChildFile ("new.orvorack"), savedSessions.getChildFile ("show.orvorack"),
                               savedSessions.getChildFile ("missing-plugin.orvorack"), newer };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        knowPluginsOf (file);
        ASSERT_EQ (document.open (file), juce::String());
        ASSERT_TRUE (waitForLoad());

        const auto copy = config.getFolder().getChildFile ("Copy.orvorack");
        ASSERT_EQ (document.save (copy), juce::String());

        juce::MemoryBlock before, after;
        ASSERT_TRUE (file.loadFileAsData (before));
        ASSERT_TRUE (copy.loadFileAsData (after));
        EXPECT_TRUE (before == after) << "saved back as\n" << copy.loadFileAsString();
    }
}

TEST_F (SessionDocumentTest, OpeningAFileOfANewerVersionSaysSo)
{
    const auto newer = newerVersionOf (savedSessions.getChildFile ("show.orvorack"), config.getFolder());

    ASSERT_EQ (document.open (savedSessions.getChildFile ("new.orvorack")), juce::String());
    EXPECT_TRUE (notices.isEmpty());

    ASSERT_EQ (document.open (newer), juce::String());
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].contains ("newer.orvorack comes from a newer Orvo Rack")) << notices[0];
}

// Only "SCENE" elements are scenes, and only up to the limit; the rest of the list is kept.
TEST_F (SessionDocumentTest, TheSceneListHoldsOnlyScenesWithinTheLimit)
{
    struct Case
    {
        const char* what;
        int scenes, others, read;
    };

    const Case cases[] { { "a hundred thousand other elements", 3, 100000, 3 },
                         { "scenes beyond the limit", orvo::session::maxScenes + 5, 0, orvo::session::maxScenes } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::XmlElement root ("ORVORACK");
        root.setAttribute ("version", 1);
        auto* list = root.createNewChildElement ("SCENES");

        for (int i = 0; i < juce::jmax (c.scenes, c.others); ++i)
        {
            if (i < c.others)
                list->createNewChildElement ("CUE");

            if (i < c.scenes)
                list->createNewChildElement ("SCENE")->setAttribute ("name", "Scene " + juce::String (i + 1));
        }

        const auto file = config.getFolder().getChildFile ("Scenes.orvorack");
        ASSERT_TRUE (root.writeTo (file));
        ASSERT_EQ (document.open (file), juce::String());

        EXPECT_EQ (harness.engine.getScenes().getNumChildren(), c.read);

        const auto copy = config.getFolder().getChildFile ("Copy.orvorack");
        ASSERT_EQ (document.save (copy), juce::String());
        const auto saved = juce::parseXML (copy);
        auto* savedList = saved->getChildByName ("SCENES");
        ASSERT_NE (savedList, nullptr);
        EXPECT_EQ (savedList->getNumChildElements(), c.scenes + c.others) << "what the user saved is kept";
    }
}

//==============================================================================
TEST_F (SessionDocumentTest, EveryReplacedSessionIsAnnounced)
{
    const auto show = savedSessions.getChildFile ("show.orvorack");
    knowPluginsOf (show);
    document.start();
    EXPECT_EQ (replaced, 0) << "nothing to restore at a first start";

    document.startNew();
    EXPECT_EQ (replaced, 1);

    ASSERT_EQ (document.open (show), juce::String());
    EXPECT_EQ (replaced, 2);
    ASSERT_TRUE (waitForLoad());

    EXPECT_NE (document.open (config.getFolder().getChildFile ("none.orvorack")), juce::String());
    EXPECT_EQ (replaced, 2) << "a file that cannot be opened replaces nothing";

    document.autosave();
    document.restoreAutosave (false);
    EXPECT_EQ (replaced, 3);
    ASSERT_TRUE (waitForLoad());
}

// After a crash the question waits for its answer, holding the autosave back; each answer
// loads what it says.
TEST_F (SessionDocumentTest, TheCrashQuestionAndItsAnswers)
{
    const auto show = savedSessions.getChildFile ("show.orvorack");
    knowPluginsOf (show);

    struct Case
    {
        orvo::RecoveryAnswer answer;
        int racks, bypassed;
    };

    const Case cases[] { { orvo::RecoveryAnswer::startEmpty, 1, 0 },
                         { orvo::RecoveryAnswer::reload, 2, 1 },
                         { orvo::RecoveryAnswer::reloadBypassed, 2, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.answer);
        harness.engine.clearSession();
        ASSERT_TRUE (show.copyFileTo (autosaveFile()));
        ASSERT_TRUE (crashMarker().create().wasOk());
        SessionDocument afterCrash { harness.engine, settings };
        afterCrash.start();

        const auto& offer = afterCrash.pendingRecovery();
        ASSERT_TRUE (offer.has_value());
        EXPECT_EQ (offer->title, "Orvo Rack did not quit normally");
        ASSERT_EQ (offer->choices.size(), 3u) << "no culprit, so no choice to bypass it";
        EXPECT_EQ (offer->choices[0].label, "Reload");
        EXPECT_TRUE (offer->question.contains (settingsFolder().getChildFile ("last-session.crashed.orvorack").getFullPathName()));

        afterCrash.changed();
        const auto written = autosaveFile().getLastModificationTime();
        juce::Thread::sleep (20);

        for (int i = 0; i < 2 * AutosaveCounters::ticksAfterChange; ++i)
            afterCrash.tickAutosave();

        EXPECT_EQ (autosaveFile().getLastModificationTime(), written) << "the crashed session was replaced before the answer";

        afterCrash.answerRecovery (c.answer);
        ASSERT_TRUE (waitForLoad());
        EXPECT_FALSE (afterCrash.pendingRecovery().has_value());

        int bypassed = 0;

        for (auto* rack : harness.engine.getRacks())
            for (auto& slot : rack->slots)
                bypassed += slot != nullptr && slot->bypass.load() ? 1 : 0;

        EXPECT_EQ (harness.engine.getRacks().size(), c.racks);
        EXPECT_EQ (bypassed, c.bypassed);
        afterCrash.end();
    }
}

TEST (CrashRecovery, AKnownCulpritIsNamedAndOfferedFirst)
{
    const orvo::recorder::Culprit culprit { 2, 4, "Fuzz", "Keys", "VST3-Fuzz-1-2", orvo::recorder::Call::process };
    const auto offer = orvo::offerRecovery (culprit, juce::File ("/tmp/x.crashed.orvorack"), juce::File ("/tmp/x.orvorack"));

    ASSERT_EQ (offer.choices.size(), 4u);
    EXPECT_EQ (offer.choices[0].label, "Reload with \"Fuzz\" bypassed");
    EXPECT_EQ (offer.choices[0].answer, orvo::RecoveryAnswer::reloadWithoutCulprit);
    EXPECT_EQ (offer.choices[3].answer, orvo::RecoveryAnswer::startEmpty);
    EXPECT_TRUE (offer.question.contains ("Orvo Rack stopped inside \"Fuzz\" (rack \"Keys\", slot 5)"));

    const auto noCopy = orvo::offerRecovery (std::nullopt, juce::File(), juce::File ("/tmp/x.orvorack"));
    EXPECT_TRUE (noCopy.question.endsWith ("No copy of it could be kept next to /tmp/x.orvorack."));
}

//==============================================================================
// An autosave that cannot be written (here: its place is taken by a folder) is said at once
// and tried again at the next due autosave; while it fails, a quit keeps the crash marker.
TEST_F (SessionDocumentTest, AFailedAutosaveIsSaidRetriedAndKeepsTheNextStartAsking)
{
    document.start();
    const auto blockAutosave = [this] { return autosaveFile().getChildFile ("in the way").create().wasOk(); };
    ASSERT_TRUE (blockAutosave());

    document.changed();
    tick (AutosaveCounters::ticksAfterChange);
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("Autosave failed: ")) << notices[0];

    ASSERT_TRUE (autosaveFile().deleteRecursively());
    tick (AutosaveCounters::ticksAfterChange);
    EXPECT_TRUE (autosaveFile().existsAsFile()) << "not tried again";

    ASSERT_TRUE (autosaveFile().deleteFile());
    ASSERT_TRUE (blockAutosave());
    document.end();
    EXPECT_TRUE (crashMarker().existsAsFile()) << "the next start would reopen an older show without asking";

    ASSERT_TRUE (autosaveFile().deleteRecursively());
    document.end();
    EXPECT_FALSE (crashMarker().exists()) << "a quit after a good autosave";
}

TEST_F (SessionDocumentTest, NoPlaceForTheCrashMarkerIsSaid)
{
    // A settings folder whose place is taken by a file: nothing can be written there.
    const auto taken = config.getFolder().getChildFile ("taken");
    ASSERT_TRUE (taken.replaceWithText ("a file"));
    juce::PropertiesFile nowhere { taken.getChildFile ("Orvo Rack.settings"), settingsOptions() };
    SessionDocument blocked { harness.engine, nowhere };
    blocked.onNotice = [this] (const juce::String& text) { notices.add (text); };
    blocked.start();

    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("No crash marker can be written in " + taken.getFullPathName())) << notices[0];
}
