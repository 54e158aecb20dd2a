// How late a timed scene fires under the LTC chase. A main component with 32 racks and 100
// timed scenes runs on one simulated timeline: its engine's audio callback is called as a
// device calls it, block by block as each block's last sample has arrived, with LTC on
// input 2; the refresh ticks at the timer's real period in between; the timecode clock reads
// the timeline. The latency of a scene runs from the moment the LTC reaches its time to the
// end of its recall.

#include "support/LtcSignals.h"
#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "support/ShowFixtures.h"
#include "show/TimecodeSource.h"
#include "support/ViewFixtures.h"
#include "show/RefreshRate.h"
#include "show/TimecodeChase.h"
#include "ui/Layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using orvo::test::partsOf;

namespace
{
constexpr int numRacks = 32;
constexpr int numTimedScenes = 100;
constexpr int fps = 25;
constexpr int rate = orvo::timecode::fps25;
constexpr int samplesPerFrame = (int) orvo::test::ltcSampleRate / fps;
constexpr int samplesPerMs = (int) orvo::test::ltcSampleRate / 1000;
constexpr int ltcInput = 1;   // input 2

// The timer runs in whole milliseconds: startTimerHz (30) ticks every 33 ms, not 33.3. That
// also keeps the ticks from locking to the 40 ms frames, so the scenes meet every phase.
constexpr int tickSamples = 1000 / orvo::refreshRateHz * samplesPerMs;

const orvo::timecode::Time ltcStart { 10, 0, 0, 0 };

// The playback runs a few seconds before the first cue, as a show's does: the decoder has
// learnt the frame count by then (see LtcDecoder::nextFrameIsCertain).
constexpr int preRollSeconds = 5;

/** The frame of the LTC at which scene i is timed: one a second from 10:00:05:00. */
int sceneFrame (int scene)
{
    return (preRollSeconds + scene) * fps;
}

double milliseconds (int64_t samples)
{
    return (double) samples * 1000.0 / orvo::test::ltcSampleRate;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double worst (const std::vector<double>& values)
{
    return *std::max_element (values.begin(), values.end());
}

/** The show: the main component with its racks and timed scenes, source LTC IN 2 and TC
    CHASE on as the operator sets them, and the LTC that runs across all the scenes. */
struct LatencyFixture
{
    explicit LatencyFixture (int blockSize)
        : block (blockSize),
          frames (orvo::test::consecutiveFrames (ltcStart, sceneFrame (numTimedScenes) + 2 * fps, rate)),
          ltc (orvo::test::ltcSignal (frames, (double) fps))
    {
        partsOf (main).timecodeClockMs = [this] { return now(); };

        for (int i = 1; i < numRacks; ++i)
            main.getShow().getEngine().addRack ({});

        main.rebuildRackViews();

        for (int i = 0; i < numTimedScenes; ++i)
        {
            main.getShow().getScenes().storeNewScene();
            main.setSceneTc (i, juce::String (orvo::timecode::toString (frames[(size_t) sceneFrame (i)])));
        }

        main.getShow().getEngine().setDeviceChannels (2, 2);
        main.getShow().getEngine().prepare (orvo::test::ltcSampleRate, block);
        main.refreshTcSources();
        partsOf (main).tcSourceBox.setSelectedId (orvo::ltcSourceCode (ltcInput), juce::sendNotificationSync);
        partsOf (main).chaseButton.setToggleState (true, juce::sendNotificationSync);
        window = std::make_unique<orvo::test::OffscreenWindow> (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
        window->settle();

        inputs.setSize (2, block);
        outputs.setSize (2, block);
        leadIn = (int64_t) std::distance (ltc.begin(), std::find_if (ltc.begin(), ltc.end(), [] (float x) { return x > 0.0f; }));
    }

    /** The timeline in milliseconds, as the steady clock would read it. */
    juce::uint32 now() const
    {
        return clockBase + (juce::uint32) (position / samplesPerMs);
    }

    /** The moment (in samples) at which the LTC reaches frame k: the last sample of frame
        k - 1 has entered the input. The decoder publishes frame k at that frame's end. */
    int64_t frameReached (int k) const
    {
        return leadIn + (int64_t) k * samplesPerFrame;
    }

    bool ltcLeft() const
    {
        return blocksDelivered * block < (int64_t) ltc.size();
    }

    /** The next event of the timeline: a device block once its last sample has arrived, or a
        tick of the refresh, whichever comes first (the block when both fall together). */
    void step()
    {
        const auto blockEnd = (blocksDelivered + 1) * block;
        const auto tickAt = ticks * (int64_t) tickSamples;

        if (tickAt < blockEnd)
        {
            position = tickAt;
            tick();
        }
        else
        {
            position = blockEnd;
            deliverBlock();
        }
    }

    void deliverBlock()
    {
        const auto start = (size_t) (blocksDelivered++ * block);
        inputs.clear();

        for (int i = 0; i < block && start + (size_t) i < ltc.size(); ++i)
            inputs.setSample (ltcInput, i, ltc[start + (size_t) i]);

        auto& reader = main.getShow().getEngine().getTimecodeReader();
        const auto before = reader.frameCount.load();
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        main.getShow().getEngine().audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(),
                                                      2, block, {});
        audioMs += juce::Time::getMillisecondCounterHiRes() - wallStart;

        if (reader.frameCount.load() == before)
            return;

        // The reader stamps its frames with the steady clock at the moment of the callback; on
        // this timeline that moment is now.
        reader.lastFrameMs = (int) now();
        const auto published = orvo::frameNumber (orvo::timecode::unpack (reader.time.load()), rate);

        while (scenePublished.size() < (size_t) numTimedScenes
               && published >= orvo::frameNumber (frames[(size_t) sceneFrame ((int) scenePublished.size())], rate))
            scenePublished.push_back (position);
    }

    void tick()
    {
        ++ticks;
        tickStartWall = juce::Time::getMillisecondCounterHiRes();
        main.refreshTick();
        tickMs += juce::Time::getMillisecondCounterHiRes() - tickStartWall;
        window->settle();
    }

    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    std::unique_ptr<orvo::test::OffscreenWindow> window;
    const int block;
    const std::vector<orvo::timecode::Time> frames;
    const std::vector<float> ltc;
    juce::AudioBuffer<float> inputs, outputs;
    int64_t leadIn = 0;

    static constexpr juce::uint32 clockBase = 1000000;
    int64_t position = 0;          // the timeline, in samples
    int64_t blocksDelivered = 0;
    int64_t ticks = 0;
    double tickStartWall = 0.0;
    double audioMs = 0.0, tickMs = 0.0;
    std::vector<int64_t> scenePublished;    // when each scene's time was first published
};

struct Recall
{
    int index;
    double atMs;   // on the timeline, plus the wall time the tick took up to the recall's end
};
} // namespace

// Argument: the device block at 48 kHz. Target: at most one frame plus one tick (75 ms).
// Counters, in ms: latency from the moment the LTC reaches a scene's time (the end of the
// frame before it, where the decoder publishes it) to the recall's end, median and worst;
// the same from the end of the frame whose bits carry the time (a frame later); its two
// parts: block (until the callback that publishes the time) and tick (until the refresh that
// recalls); and the wall time per simulated second.
static void sceneLatency (benchmark::State& state)
{
    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    const auto block = (int) state.range (0);

    for (auto _ : state)
    {
        state.PauseTiming();
        LatencyFixture fixture (block);
        std::vector<Recall> recalls;
        orvo::test::SceneEvents sceneEvents { fixture.main.getShow().getScenes() };
        sceneEvents.onRecall = [&] (int index)
        {
            recalls.push_back ({ index, milliseconds (fixture.position)
                                        + juce::Time::getMillisecondCounterHiRes() - fixture.tickStartWall });
        };
        state.ResumeTiming();

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();

        while (fixture.ltcLeft())
            fixture.step();

        const auto wallMs = juce::Time::getMillisecondCounterHiRes() - wallStart;

        state.PauseTiming();
        auto inOrder = recalls.size() == (size_t) numTimedScenes && fixture.scenePublished.size() == (size_t) numTimedScenes;

        for (size_t i = 0; inOrder && i < recalls.size(); ++i)
            inOrder = recalls[i].index == (int) i;

        if (! inOrder)
        {
            state.ResumeTiming();
            state.SkipWithError ("the chase did not recall every scene once, in order");
            break;
        }

        std::vector<double> latency, afterCarrier, blockPart, tickPart;

        for (int i = 0; i < numTimedScenes; ++i)
        {
            const auto reached = milliseconds (fixture.frameReached (sceneFrame (i)));
            const auto publishedAt = milliseconds (fixture.scenePublished[(size_t) i]);
            latency.push_back (recalls[(size_t) i].atMs - reached);
            afterCarrier.push_back (recalls[(size_t) i].atMs - milliseconds (fixture.frameReached (sceneFrame (i) + 1)));
            blockPart.push_back (publishedAt - reached);
            tickPart.push_back (recalls[(size_t) i].atMs - publishedAt);
        }

        const auto simulatedSeconds = milliseconds (fixture.position) / 1000.0;
        state.counters["median_ms"] = median (latency);
        state.counters["worst_ms"] = worst (latency);
        state.counters["carrier_median_ms"] = median (afterCarrier);
        state.counters["carrier_worst_ms"] = worst (afterCarrier);
        state.counters["block_median_ms"] = median (blockPart);
        state.counters["block_worst_ms"] = worst (blockPart);
        state.counters["tick_median_ms"] = median (tickPart);
        state.counters["tick_worst_ms"] = worst (tickPart);
        state.counters["wall_ms_per_sim_s"] = wallMs / simulatedSeconds;
        state.counters["audio_ms_per_sim_s"] = fixture.audioMs / simulatedSeconds;
        state.counters["tick_ms_per_sim_s"] = fixture.tickMs / simulatedSeconds;
        state.ResumeTiming();
    }
}

BENCHMARK (sceneLatency)
    ->ArgName ("block")
    ->Arg (64)->Arg (256)->Arg (1024)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
