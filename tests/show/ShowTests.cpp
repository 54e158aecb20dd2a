// The whole show with no window: built on settings of a folder of its own, it applies the
// saved switches, opens a saved session, recalls its scenes by hand and by the chase, and
// NEW and OPEN leave no scene current and the chase ready for the new session's first cue.

#include "show/SettingsKeys.h"
#include "show/Show.h"
#include "show/TimecodeSource.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
const juce::File savedSessions { ORVO_TEST_SESSIONS_DIR };

/** Records what the show tells its listeners. */
struct ShowEvents : orvo::Show::Listener
{
    explicit ShowEvents (orvo::Show& showToWatch) : show (showToWatch)    { show.addListener (this); }
    ~ShowEvents() override                                              { show.removeListener (this); }

    void sessionReplaced() override                                     { ++replaced; }
    void sessionLoaded (const juce::StringArray& failed) override       { failures.addArray (failed); ++loaded; }
    void currentFileChanged() override                                  { ++fileChanges; }
    void chainChanged() override                                        { ++chainChanges; }
    void noticePosted (const juce::String& text, juce::uint32) override { notices.add (text); }

    orvo::Show& show;
    int replaced = 0, loaded = 0, fileChanges = 0, chainChanges = 0;
    juce::StringArray failures, notices;
};

/** Puts the plug-ins a session names into the show's plug-in list, as they were saved. */
void knowPluginsOf (orvo::Show& show, const juce::File& file)
{
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);

    for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
        for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
            if (auto* plugin = slot->getChildByName ("PLUGIN"))
                if (juce::PluginDescription description; description.loadFromXml (*plugin))
                    show.getKnownPluginList().addType (description);
}

bool waitForLoad (orvo::Show& show)
{
    return pumpUntil ([&] { return ! show.getEngine().isLoadingSession(); }, 20000);
}

/** One frame of LTC at the time, then one step of the chase, as the window's refresh runs it. */
void chaseFrame (orvo::Show& show, int seconds, int frames)
{
    show.getEngine().getTimecodeReader().publish ({ 0, 0, seconds, frames }, orvo::timecode::fps25);
    auto& scenes = show.getScenes();
    const auto incoming = scenes.readIncomingTimecode (orvo::timecode::steadyClockMs());
    scenes.chaseTimecode (incoming, scenes.timedScenes (incoming.rate));
}

void play (orvo::Show& show, int seconds, int firstFrame, int count)
{
    for (int f = firstFrame; f < firstFrame + count; ++f)
        chaseFrame (show, seconds, f);
}

float gainOfFirstRack (const orvo::Show& show)
{
    return show.getEngine().getRacks()[0]->gainDb.load();
}
} // namespace

//==============================================================================
// The switches saved in the settings reach the engine and the scenes when the show is
// built; changing one through the show applies it and stores it.
TEST (Show, SavedSwitchesReachTheEngineAndChangesAreStored)
{
    const ScopedConfigHome config;
    ASSERT_TRUE (config.settingsFolder().createDirectory().wasOk());
    ASSERT_TRUE (writeSettingsFile (config.settingsFile(), [] (juce::PropertiesFile& settings)
    {
        orvo::setting::multicore.writeTo (settings, false);
        orvo::setting::midiPC.writeTo (settings, false);
        orvo::setting::tcChase.writeTo (settings, true);
        orvo::setting::tcSource.writeTo (settings, orvo::ltcSourceCode (3));
    }));

    orvo::Show show;
    auto& engine = show.getEngine();
    EXPECT_FALSE (engine.isMulticoreOn());
    EXPECT_FALSE (engine.isProgramChangeRecallOn());
    EXPECT_TRUE (show.getScenes().isChaseOn());
    EXPECT_EQ (engine.getTimecodeReader().source.load(), orvo::timecode::Reader::sourceLtc);
    EXPECT_EQ (engine.getTimecodeReader().ltcChannel.load(), 3);

    show.setMulticore (true);
    show.setProgramChangeRecall (true);
    show.setTimecodeSource ((int) orvo::TimecodeSource::mtc);

    EXPECT_TRUE (engine.isMulticoreOn());
    EXPECT_TRUE (engine.isProgramChangeRecallOn());
    EXPECT_EQ (engine.getTimecodeReader().source.load(), orvo::timecode::Reader::sourceMtc);

    auto& settings = show.getSettings();
    EXPECT_TRUE (orvo::setting::multicore.readFrom (settings));
    EXPECT_TRUE (orvo::setting::midiPC.readFrom (settings));
    EXPECT_EQ (orvo::setting::tcSource.readFrom (settings), (int) orvo::TimecodeSource::mtc);
    EXPECT_EQ (settings.getFile(), config.settingsFile());
}

// A saved show opens through the show, its scenes recall by hand and by the chase; OPEN and
// NEW leave no scene current, and the chase fires the new session's cue at the place where
// it had settled in the old one.
TEST (Show, DrivesASessionOpenRecallChaseAndNew)
{
    const ScopedConfigHome config;
    orvo::Show show;
    ShowEvents events { show };
    show.start();
    ASSERT_EQ (show.getEngine().getRacks().size(), 1) << "a first start: one empty rack";

    const auto file = savedSessions.getChildFile ("show.orvorack");
    knowPluginsOf (show, file);
    ASSERT_EQ (show.getSession().open (file), juce::String());
    EXPECT_EQ (events.replaced, 1);
    ASSERT_TRUE (waitForLoad (show));
    ASSERT_TRUE (pumpUntil ([&] { return events.loaded == 1; }));
    EXPECT_TRUE (events.failures.isEmpty()) << events.failures.joinIntoString ("\n");
    EXPECT_GT (events.chainChanges, 0) << "the loaded plug-ins are announced";
    EXPECT_EQ (show.getSession().getCurrentFile(), file);

    auto& scenes = show.getScenes();
    ASSERT_EQ (scenes.sceneCount(), 2);
    EXPECT_EQ (scenes.getCurrentScene(), -1);

    scenes.recallScene (0);
    EXPECT_EQ (scenes.getCurrentScene(), 0);
    EXPECT_FLOAT_EQ (gainOfFirstRack (show), -6.5f);

    scenes.recallScene (1);
    show.getEngine().getTimecodeReader().source = orvo::timecode::Reader::sourceLtc;
    scenes.setChaseOn (true);
    play (show, 10, 0, 3);
    EXPECT_EQ (scenes.getCurrentScene(), 0) << "the chase reached the cue at 00:00:10:00";

    // OPEN again: the chase forgets where it settled, so the same cue fires once more.
    ASSERT_EQ (show.getSession().open (file), juce::String());
    ASSERT_TRUE (waitForLoad (show));
    EXPECT_EQ (events.replaced, 2);
    EXPECT_EQ (scenes.getCurrentScene(), -1);
    play (show, 10, 3, 3);
    EXPECT_EQ (scenes.getCurrentScene(), 0);
    EXPECT_FLOAT_EQ (gainOfFirstRack (show), -6.5f);

    show.getSession().startNew();
    EXPECT_EQ (events.replaced, 3);
    EXPECT_EQ (scenes.getCurrentScene(), -1);
    EXPECT_EQ (scenes.sceneCount(), 0);
    EXPECT_EQ (show.getEngine().getRacks().size(), 1);
    EXPECT_EQ (show.getSession().getCurrentFile(), juce::File());
    EXPECT_EQ (events.fileChanges, 1) << "told of NEW's file";
}

// A plug-in's own edit, heard by the show on whatever thread it happens, arms the autosave
// as a chain change does; the autosave follows on the show's ticks.
TEST (Show, APluginsOwnEditIsAutosaved)
{
    const ScopedConfigHome config;
    orvo::Show show;
    show.start();

    const auto file = savedSessions.getChildFile ("show.orvorack");
    knowPluginsOf (show, file);
    ASSERT_EQ (show.getSession().open (file), juce::String());
    ASSERT_TRUE (waitForLoad (show));

    auto& counters = show.getSession().autosaveCounters();
    const auto settle = [&]
    {
        for (int i = 0; i < 2 * AutosaveCounters::ticksAfterChange && counters.ticksUntilChangeSave() > 0; ++i)
            show.tickAutosave();
    };
    settle();
    ASSERT_EQ (counters.ticksUntilChangeSave(), 0) << "the load's own autosave is done";

    auto* instance = show.getEngine().getRacks()[0]->slots[0]->instance.get();
    ASSERT_NE (instance, nullptr);
    auto* parameter = instance->getParameters()[0];
    parameter->setValueNotifyingHost (1.0f - parameter->getValue());

    show.tickAutosave();
    EXPECT_GT (counters.ticksUntilChangeSave(), 0) << "the edit arms the autosave";
    show.getSession().autosaveFile().deleteFile();
    settle();
    EXPECT_TRUE (show.getSession().autosaveFile().existsAsFile());
}
