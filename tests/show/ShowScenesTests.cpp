// The show's scenes with an engine and no window: every input that recalls a scene reaches
// the one entry, the chase as show state, and what replacing the session resets.

#include "osc/OscRemote.h"
#include "show/SettingsKeys.h"
#include "show/TimecodeSource.h"
#include "support/MessagePump.h"
#include "support/ShowFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using orvo::test::ControlEvents;
using orvo::test::SceneEvents;
using orvo::test::ShowHarness;

namespace
{
/** A show of one rack and four scenes, scene i with the rack at -i dB and at (i + 1) × 10 s;
    no scene current, the rack at +6 dB, the timecode source LTC. */
class ShowScenesTest : public testing::Test
{
protected:
    ShowScenesTest()
    {
        rackId = show.harness.addRack (0, 0).id;

        for (int i = 0; i < 4; ++i)
        {
            show.controls.setGain (rackId, (float) -i);
            show.scenes.storeNewScene();
            show.scenes.setSceneTimecode (i, "00:00:" + juce::String ((i + 1) * 10) + ":00");
        }

        show.scenes.sessionReplaced();
        show.controls.setGain (rackId, 6.0f);
        show.engine.getTimecodeReader().source = orvo::timecode::Reader::sourceLtc;
    }

    float gain() const      { return show.engine.findRack (rackId)->gainDb.load(); }

    /** One frame of LTC at the time, then one step of the chase, as the refresh runs it. */
    void chaseFrame (int seconds, int frames = 0)
    {
        show.engine.getTimecodeReader().publish ({ 0, 0, seconds, frames }, orvo::timecode::fps25);
        const auto incoming = show.scenes.readIncomingTimecode (orvo::timecode::steadyClockMs());
        show.scenes.chaseTimecode (incoming, show.scenes.timedScenes (incoming.rate));
    }

    /** Frames one after the other from seconds:firstFrame, each a chase step. */
    void play (int seconds, int firstFrame, int count)
    {
        for (int f = firstFrame; f < firstFrame + count; ++f)
            chaseFrame (seconds, f);
    }

    ShowHarness show;
    int rackId = 0;
};

juce::OSCMessage oscMessage (const juce::String& address, juce::OSCArgument argument)
{
    juce::OSCMessage message { juce::OSCAddressPattern (address) };
    message.addArgument (argument);
    return message;
}
} // namespace

//==============================================================================
// Every input ends in recallScene: the scene sounds, it is current, the scene list is told
// once and the views once (not per rack or slot).
TEST_F (ShowScenesTest, EveryInputRecallsThroughTheOneEntry)
{
    orvo::OscRemote remote { show.engine, show.scenes, show.controls };
    const auto programChange = [this] (int program)
    {
        std::thread midiThread ([this, program]
        {
            show.engine.handleIncomingMidiMessage (nullptr, juce::MidiMessage::programChange (1, program));
        });
        midiThread.join();
        orvo::test::pumpMessages (50);
    };

    struct Case { const char* input; int startingScene; std::function<void()> recall; };
    const Case cases[] {
        { "the scene list and the keys", -1, [this] { show.scenes.recallScene (2); } },
        { "NEXT", 1, [this] { show.scenes.recallNextScene(); } },
        { "PREV", 3, [this] { show.scenes.recallPreviousScene(); } },
        { "MIDI Program Change 2", -1, [&] { programChange (2); } },
        { "OSC recall 3", -1, [&] { remote.handleOsc (oscMessage ("/orvorack/scene/recall", juce::OSCArgument ((juce::int32) 3))); } },
        { "OSC name", -1, [&] { remote.handleOsc (oscMessage ("/orvorack/scene/name", juce::OSCArgument (juce::String ("scene 3")))); } },
        { "OSC next", 1, [&] { remote.handleOsc (juce::OSCMessage ("/orvorack/scene/next")); } },
        { "the chase at 00:00:30:00", -1, [this] { show.scenes.setChaseOn (true); play (30, 0, 3); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        show.scenes.setChaseOn (false);
        show.scenes.recallScene (c.startingScene);

        if (c.startingScene < 0)
            show.scenes.sessionReplaced();

        show.controls.setGain (rackId, 6.0f);
        SceneEvents sceneEvents { show.scenes };
        ControlEvents controlEvents { show.controls };

        c.recall();

        EXPECT_EQ (sceneEvents.recalls, std::vector<int> { 2 });
        EXPECT_EQ (show.scenes.getCurrentScene(), 2);
        EXPECT_FLOAT_EQ (gain(), -2.0f);
        EXPECT_EQ (controlEvents.sceneRecalls, 1);
        EXPECT_EQ (controlEvents.count(), 1) << "nothing else told";
    }
}

TEST_F (ShowScenesTest, AnIndexThatIsNoSceneRecallsNothingFromAnyInput)
{
    orvo::OscRemote remote { show.engine, show.scenes, show.controls };
    SceneEvents sceneEvents { show.scenes };
    ControlEvents controlEvents { show.controls };

    show.scenes.recallScene (4);
    show.scenes.recallScene (-1);
    show.engine.handleIncomingMidiMessage (nullptr, juce::MidiMessage::programChange (1, 4));
    orvo::test::pumpMessages (50);
    remote.handleOsc (oscMessage ("/orvorack/scene/recall", juce::OSCArgument ((juce::int32) 0)));
    remote.handleOsc (oscMessage ("/orvorack/scene/name", juce::OSCArgument (juce::String ("no such scene"))));

    EXPECT_TRUE (sceneEvents.recalls.empty());
    EXPECT_EQ (controlEvents.count(), 0);
    EXPECT_EQ (show.scenes.getCurrentScene(), -1);
    EXPECT_FLOAT_EQ (gain(), 6.0f);
}

//==============================================================================
// The chase's switch is the show's: read from and written to the setting, told to the views,
// given by OSC too; while it is off nothing is chased, and switching it on acts at once.
TEST_F (ShowScenesTest, ChaseOnAndOffIsShowStateKeptInTheSettings)
{
    juce::PropertySet settings;
    orvo::setting::tcChase.writeTo (settings, true);
    show.scenes.readSettings (settings);
    EXPECT_TRUE (show.scenes.isChaseOn());

    SceneEvents sceneEvents { show.scenes };
    orvo::OscRemote remote { show.engine, show.scenes, show.controls };

    show.scenes.setChaseOn (false);
    show.scenes.setChaseOn (false);
    EXPECT_FALSE (orvo::setting::tcChase.readFrom (settings));
    EXPECT_EQ (sceneEvents.chaseChanges, std::vector<bool> { false }) << "told once, on the change";

    play (20, 0, 5);
    EXPECT_TRUE (sceneEvents.recalls.empty()) << "nothing chased while off";

    remote.handleOsc (oscMessage ("/orvorack/tc/chase", juce::OSCArgument ((juce::int32) 1)));
    EXPECT_TRUE (show.scenes.isChaseOn());
    EXPECT_TRUE (orvo::setting::tcChase.readFrom (settings));

    play (20, 5, 1);   // continues the frames followed while off: trusted at once
    EXPECT_EQ (sceneEvents.recalls, std::vector<int> { 1 }) << "the scene reached, at the first step";
}

// NEW, OPEN and a restored autosave replace the show: the chase must not stay settled on a
// scene of the old session, or the new session's first cue at the same place is skipped.
TEST_F (ShowScenesTest, ReplacingTheSessionLetsItsFirstCueFire)
{
    show.scenes.setChaseOn (true);
    play (10, 0, 3);
    ASSERT_EQ (show.scenes.getCurrentScene(), 0);

    // The new session, as a file brings it: a scene at the same time, with another sound.
    show.controls.setGain (rackId, -20.0f);
    auto cue = show.engine.captureScene ("Cue 1");
    cue.setProperty (orvo::session::tc, "00:00:10:00", nullptr);
    show.engine.getScenes().removeAllChildren (nullptr);
    show.engine.getScenes().appendChild (cue, nullptr);
    show.controls.setGain (rackId, 6.0f);
    show.scenes.sessionReplaced();
    EXPECT_EQ (show.scenes.getCurrentScene(), -1);

    SceneEvents sceneEvents { show.scenes };
    play (10, 3, 3);
    EXPECT_EQ (sceneEvents.recalls, std::vector<int> { 0 });
    EXPECT_FLOAT_EQ (gain(), -20.0f);
}

//==============================================================================
// A delete recalls nothing, so nothing is current after it, and UPDATE, which acts on the
// current scene only, then changes no scene: neither the one before nor a new one.
TEST_F (ShowScenesTest, AfterADeleteNoSceneIsCurrentAndUpdateChangesNothing)
{
    for (const auto current : { 3, 1, 0 })
    {
        SCOPED_TRACE ("delete scene " + juce::String (current));
        show.scenes.recallScene (current);
        show.controls.setGain (rackId, 6.0f);
        const auto countBefore = show.scenes.sceneCount();
        SceneEvents sceneEvents { show.scenes };

        show.scenes.deleteCurrentScene();

        ASSERT_EQ (show.scenes.sceneCount(), countBefore - 1);
        EXPECT_EQ (show.scenes.getCurrentScene(), -1);
        EXPECT_EQ (sceneEvents.listChanges, 1);
        EXPECT_TRUE (sceneEvents.recalls.empty());
        EXPECT_FLOAT_EQ (gain(), 6.0f) << "the sound stays as it was";

        const auto before = show.engine.getScenes().createCopy();
        EXPECT_FALSE (show.scenes.updateCurrentScene());
        EXPECT_TRUE (show.engine.getScenes().isEquivalentTo (before)) << "no scene stored or overwritten";
        EXPECT_EQ (show.scenes.getCurrentScene(), -1);
    }
}

//==============================================================================
// The stored numbers of the timecode source are the settings file's: they never change.
TEST (TimecodeSource, StoredNumbersPointTheReaderAtTheirSource)
{
    using Source = orvo::timecode::Reader;
    struct Case { int stored; int source; int ltcChannel; };

    for (const auto& c : { Case { 1, Source::sourceOff, 0 }, Case { 2, Source::sourceMtc, 0 },
                           Case { 10, Source::sourceLtc, 0 }, Case { 13, Source::sourceLtc, 3 },
                           Case { 0, Source::sourceOff, 0 }, Case { 7, Source::sourceOff, 0 }, Case { -5, Source::sourceOff, 0 } })
    {
        orvo::timecode::Reader reader;
        reader.ltcChannel = 9;
        orvo::applyTimecodeSource (reader, c.stored);
        EXPECT_EQ (reader.source.load(), c.source) << c.stored;
        EXPECT_EQ (reader.ltcChannel.load(), c.ltcChannel) << c.stored;
    }

    EXPECT_EQ ((int) orvo::TimecodeSource::off, 1);
    EXPECT_EQ ((int) orvo::TimecodeSource::mtc, 2);
    EXPECT_EQ (orvo::ltcSourceCode (3), 13);
}
