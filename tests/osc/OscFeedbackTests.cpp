// The feedback a remote surface gets, recorded where the sender would send it: what each
// refresh tick reports after a change, that a change is reported once, and the timecode's
// pace. The refresh's clocks are the test's.

#include "osc/OscAddressSpace.h"
#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <algorithm>

using orvo::test::partsOf;

namespace
{
/** The messages sent, as their text, in order. */
using Sent = std::vector<std::string>;

// Compares whole texts, so the value has to match too. It serves the ticks that send the full
// state, where the message looked for is one among several.
bool contains (const Sent& sent, const std::string& text)
{
    return std::find (sent.begin(), sent.end(), text) != sent.end();
}

// Runs a real main component with two racks and two scenes, but replaces its clocks and the last
// step of sending. A test changes something, calls tick() and compares the texts that the refresh
// handed to transmit.
class OscFeedbackTest : public testing::Test
{
protected:
    // The order matters: clocks and transmit are replaced before anything can be reported, the
    // show is built next, and feedback is switched on last, so the first tick reports the finished
    // show.
    OscFeedbackTest()
    {
        partsOf (main).timecodeClockMs = [this] { return clock; };
        partsOf (main).noticeClockMs = [this] { return clock; };
        main.getRemote().transmit = [this] (const juce::OSCMessage& message) { sent.push_back (orvo::osc::messageText (message).toStdString()); };

        main.getShow().getEngine().addRack ({});
        main.getShow().getScenes().storeNewScene();
        main.getShow().getScenes().storeNewScene();
        main.getShow().getEngine().getScenes().getChild (1).setProperty (orvo::session::name, "Big Finale", nullptr);
        // Leaves no scene current although two were just stored. Otherwise the first tick would
        // also send a scene/current message, which everythingAtFirst doesn't have.
        main.getShow().getScenes().sessionReplaced();

        switchFeedback (true);
    }

    // Applying the setup also forgets what was reported before, so the next tick sends the whole
    // state again, even when feedback was on already. The load tests rely on this to start afresh.
    void switchFeedback (bool on)
    {
        main.getRemote().setup.oscOut = on;
        main.getRemote().setup.oscHost = "127.0.0.1";
        main.getRemote().applyOsc (main.getShow().getSettings());
    }

    /** What one refresh tick sends, the clocks moved on by a tick. */
    Sent tick()
    {
        // The clock moves before the refresh, so a message sent in this tick belongs to the new
        // clock value. Clearing first drops what handleOsc sent directly between ticks, such as a
        // pong.
        clock += 33;
        sent.clear();
        main.refreshTick();
        return sent;
    }

    // Counts from 0 while the addresses count from 1: rack (0) is "/orvorack/rack/1".
    RackEngine::Rack& rack (int index)      { return main.getShow().getEngine().getRackForTests (index); }

    juce::OSCMessage message (const char* address, float value)
    {
        return juce::OSCMessage (juce::OSCAddressPattern (address), value);
    }

    /** The first rack's load meter shows share of the chunk's duration. */
    void setLoad (double share)
    {
        // Records one sample that took share of its own duration to process. At 48000 Hz a sample
        // lasts about 20.8 microseconds, so a share of 0.30 adds 6.25 microseconds and reads as 30
        // percent. The reset keeps earlier measurements out of the figure.
        auto& meter = rack (0).processingTime;
        meter.reset();
        meter.add (std::chrono::duration_cast<orvo::LoadMeter::Clock::duration> (
                       std::chrono::duration<double> (share / main.getShow().getEngine().getSampleRate())), 1);
    }

    /** The reader publishes a frame now. */
    void publish (const char* text)
    {
        orvo::timecode::Time time;
        ASSERT_TRUE (orvo::timecode::parse (text, time));

        auto& reader = main.getShow().getEngine().getTimecodeReader();
        // The frame is stamped with the test's clock, the one the feedback's timecode clock also
        // reads, so its age grows only as the test moves on. The count goes up after the time,
        // rate and stamp are in place.
        reader.time = orvo::timecode::pack (time);
        reader.rate = orvo::timecode::fps25;
        reader.lastFrameMs = (int) clock;
        ++reader.frameCount;
    }

    // Declared before main, so the configuration folder is in place when the component is built
    // and remains until it is gone.
    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    juce::uint32 clock = 500000;
    Sent sent;
};

// Mute-all first, then gain, mute and solo rack by rack. There is no scene, load or timecode line,
// because no scene is current, no rack has run and no frame has arrived.
const Sent everythingAtFirst { "/orvorack/muteall 0",
                                            "/orvorack/rack/1/gain 0.00", "/orvorack/rack/1/mute 0", "/orvorack/rack/1/solo 0",
                                            "/orvorack/rack/2/gain 0.00", "/orvorack/rack/2/mute 0", "/orvorack/rack/2/solo 0" };
} // namespace

// The steps build on each other: each starts from the state, and from the reported values, that
// the one before left behind. Inserting or moving a step changes what later ones must expect.
TEST_F (OscFeedbackTest, EachTickSendsWhatChangedOnceInItsOrder)
{
    struct Step { const char* what; std::function<void()> change; Sent expected; };

    // Gain is compared with the last value reported, not the last one set: -0.05 is held back,
    // -0.06 is sent because it is 0.06 from the reported 0.00. The first recall restores gains and
    // mute but leaves rack 1's solo on. So when rack 1 is removed and rack 2 takes its number,
    // "rack/1/solo 0" is sent along with the new gain; its mute equals the old one and is left
    // out. The last store gives "2 Scene 2", since one scene remained after the deletion.
    const Step steps[] {
        { "the first tick after connecting", [] {}, everythingAtFirst },
        { "a fader moved by 0.05 dB", [this] { rack (0).gainDb = -0.05f; }, {} },
        { "moved on to 0.06 dB from the report", [this] { rack (0).gainDb = -0.06f; }, { "/orvorack/rack/1/gain -0.06" } },
        { "a remote gain", [this] { main.getRemote().handleOsc (message ("/orvorack/rack/2/gain", 20.0f)); }, { "/orvorack/rack/2/gain 12.00" } },
        { "mute and solo", [this] { rack (1).mute = true; rack (0).solo = true; },
          { "/orvorack/rack/1/solo 1", "/orvorack/rack/2/mute 1" } },
        { "a remote recall", [this] { main.getRemote().handleOsc (message ("/orvorack/scene/recall", 2.0f)); },
          { "/orvorack/scene/current 2 Big Finale", "/orvorack/rack/1/gain 0.00",
            "/orvorack/rack/2/gain 0.00", "/orvorack/rack/2/mute 0" } },
        { "a recall by hand", [this] { main.getShow().getScenes().recallScene (0); }, { "/orvorack/scene/current 1 Scene 1" } },
        { "the same scene again", [this] { main.getShow().getScenes().recallScene (0); }, {} },
        { "MUTE ALL by hand", [this] { main.getShow().getControls().setMuteAll (true); }, { "/orvorack/muteall 1" } },
        { "a remote mute-all", [this] { main.getRemote().handleOsc (message ("/orvorack/muteall", 0.0f)); }, { "/orvorack/muteall 0" } },
        { "a new rack", [this] { main.getShow().getEngine().addRack ({}); },
          { "/orvorack/rack/3/gain 0.00", "/orvorack/rack/3/mute 0", "/orvorack/rack/3/solo 0" } },
        { "the first rack removed", [this] { rack (1).gainDb = -6.0f; main.getShow().getEngine().removeRack (0); main.rebuildRackViews(); },
          { "/orvorack/rack/1/gain -6.00", "/orvorack/rack/1/solo 0" } },
        { "the current scene deleted", [this] { main.getShow().getScenes().deleteCurrentScene(); }, {} },
        { "no scene current", [this] { main.getShow().getScenes().sessionReplaced(); }, {} },
        { "the scene stored", [this] { main.getShow().getScenes().storeNewScene(); }, { "/orvorack/scene/current 2 Scene 2" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        EXPECT_EQ (tick(), step.expected);
        EXPECT_EQ (tick(), Sent()) << "a change is reported once";
    }
}

TEST_F (OscFeedbackTest, PingIsAnsweredAtOnceWhileFeedbackIsOnAndConnected)
{
    // Uses up the first full report, so that the pong is the only message left to compare. It is
    // sent from within handleOsc, without waiting for a tick.
    tick();
    sent.clear();
    main.getRemote().handleOsc (juce::OSCMessage ("/orvorack/ping"));
    EXPECT_EQ (sent, Sent { "/orvorack/pong" });

    switchFeedback (false);
    sent.clear();
    main.getRemote().handleOsc (juce::OSCMessage ("/orvorack/ping"));
    main.getShow().getScenes().recallScene (1);
    EXPECT_EQ (tick(), Sent()) << "feedback off sends nothing";
    EXPECT_EQ (main.getRemote().getStatus(), "Receive off");

    switchFeedback (true);
    auto expected = everythingAtFirst;
    // The scene recalled while feedback was off shows up now, ahead of mute-all. Both scenes were
    // stored with the same rack values, so the rest equals the first report.
    expected.insert (expected.begin(), "/orvorack/scene/current 2 Big Finale");
    EXPECT_EQ (tick(), expected) << "switching feedback on reports the whole state again";
}

// Ticks come every 33 ms, so three make 99 ms, too few, and reports fall on every fourth, 132 ms
// apart. Counted from the start, they come at 33, 165, 297 and so on to 957 ms: eight within the
// 31 ticks.
TEST_F (OscFeedbackTest, RunningTimecodeIsReportedAtMostEvery100MsAndStopsWithIt)
{
    tick();
    std::vector<juce::uint32> reportedAt;
    Sent times;

    // One second of 25 fps timecode, a frame every 40 ms, the refresh every 33 ms.
    auto nextFrameAt = clock;
    orvo::timecode::Time time { 10, 0, 0, 0 };

    for (int i = 0; i < 31; ++i)
    {
        // Publishes the frames due by the coming tick. By the report at 165 ms those of 0, 40, 80,
        // 120 and 160 ms are out, hence frame 04 in the second report.
        while (nextFrameAt <= clock + 33)
        {
            publish (orvo::timecode::toString (time).c_str());
            time = orvo::timecode::advance (time, 1, orvo::timecode::fps25);
            nextFrameAt += 40;
        }

        for (const auto& text : tick())
        {
            reportedAt.push_back (clock);
            times.push_back (text);
        }
    }

    ASSERT_GE (reportedAt.size(), 7u);
    EXPECT_LE (reportedAt.size(), 8u);
    EXPECT_EQ (times[0], "/orvorack/tc 10:00:00:00");
    EXPECT_EQ (times[1], "/orvorack/tc 10:00:00:04") << "the time at the report";

    for (size_t i = 1; i < reportedAt.size(); ++i)
        EXPECT_GT (reportedAt[i] - reportedAt[i - 1], 100u);

    // The signal stops: reports stop within 250 ms.
    const auto lastFrame = (juce::uint32) main.getShow().getEngine().getTimecodeReader().lastFrameMs.load();
    int reportsAfterStop = 0;

    // The last frame is stamped at 990 ms and the last report came at 957. Further ones could fall
    // at 1089 and 1221 ms, 99 and 231 ms after that frame; a third would be 363 ms after it, past
    // the limit.
    for (int i = 0; i < 15; ++i)
    {
        const auto report = tick();

        if (! report.empty())
        {
            ++reportsAfterStop;
            EXPECT_LT (clock - lastFrame, 250u);
        }
    }

    EXPECT_LE (reportsAfterStop, 2);
}

TEST_F (OscFeedbackTest, RackLoadIsReportedInWholePercentAtMostEvery500Ms)
{
    tick();
    EXPECT_EQ (tick(), Sent {}) << "nothing before the rack has run";

    setLoad (0.123);
    EXPECT_EQ (tick(), Sent { "/orvorack/rack/1/load 12" });
    const auto firstAt = clock;

    setLoad (0.124);
    EXPECT_EQ (tick(), Sent {}) << "the same whole percent";

    // A far jump every tick for two seconds: reported at most every 500 ms.
    std::vector<juce::uint32> reportedAt { firstAt };

    // Reports come 528, 1089 and 1650 ms after the first. Sixteen ticks are needed to pass 500 ms,
    // and as the load alternates, the sixteenth can show the figure already sent, which delays the
    // report by one more tick.
    for (int i = 0; i < 60; ++i)
    {
        setLoad (i % 2 == 0 ? 0.30 : 0.40);

        for (const auto& text : tick())
        {
            EXPECT_TRUE (text == "/orvorack/rack/1/load 30" || text == "/orvorack/rack/1/load 40") << text;
            reportedAt.push_back (clock);
        }
    }

    EXPECT_GE (reportedAt.size(), 4u);

    for (size_t i = 1; i < reportedAt.size(); ++i)
        EXPECT_GE (reportedAt[i] - reportedAt[i - 1], orvo::OscFeedback::loadIntervalMs);

    // The load was last sent as 30, less than 500 ms ago. Applying the setup drops both that
    // figure and the wait.
    switchFeedback (true);
    EXPECT_TRUE (contains (tick(), "/orvorack/rack/1/load 40")) << "applying the setup reports the load again";
}

TEST_F (OscFeedbackTest, RackLoadIsReportedOnAStepOf3PercentOrACrossingOf50)
{
    struct Case { int lastSent, now; bool reported; };

    // 50 belongs to the upper side: 49 to 50 and 50 to 49 are reported though they differ by 1,
    // while 50 to 52 stays above and 49 to 47 below, both less than 3 apart.
    const Case cases[] {
        { 10, 12, false }, { 10, 13, true }, { 10, 8, false }, { 10, 7, true }, { 20, 20, false },
        { 1, 2, false }, { 2, 1, false }, { 48, 50, true }, { 49, 50, true }, { 50, 49, true }, { 52, 49, true },
        { 49, 47, false }, { 50, 52, false }, { 51, 53, false }, { 53, 50, true }, { 60, 63, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lastSent) + " -> " + std::to_string (c.now));
        switchFeedback (true);
        setLoad (c.lastSent / 100.0);
        EXPECT_TRUE (contains (tick(), "/orvorack/rack/1/load " + std::to_string (c.lastSent))) << "the first figure is always reported";

        // With the interval over, only the size of the step or the crossing decides whether the
        // second figure is sent.
        clock += orvo::OscFeedback::loadIntervalMs;
        setLoad (c.now / 100.0);
        EXPECT_EQ (tick(), c.reported ? Sent { "/orvorack/rack/1/load " + std::to_string (c.now) } : Sent {});
    }
}
