// The cost of the periodic refresh on the message thread: the rack views' part of a tick
// (every row's or column's refreshFromEngine, and the paint of what that made dirty) with
// silence and with signal on every meter, and a whole tick while the chase follows LTC.

#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "support/ShowFixtures.h"
#include "support/ViewFixtures.h"
#include "ui/Layout.h"

#include <benchmark/benchmark.h>

using orvo::test::partsOf;

namespace
{
constexpr int numRacks = 32;

/** A main component with 32 racks in one view, in a window that paints off screen. */
struct RefreshFixture
{
    RefreshFixture (bool console, int width, int height)
    {
        for (int i = 1; i < numRacks; ++i)
            main.getShow().getEngine().addRack ({});

        main.showVerticalView (console);
        main.rebuildRackViews();
        window = std::make_unique<orvo::test::OffscreenWindow> (main, width, height);

        tick();
        window->settle();
    }

    /** What the audio thread leaves for a tick (moving peaks, or silence), then the views' refresh. */
    void tick (bool signal = true)
    {
        ++ticks;

        auto phase = (float) ticks;

        for (auto* rack : main.getShow().getEngine().getRacks())
        {
            const auto peak = signal ? 0.5f + 0.45f * std::sin (0.2f * phase++) : 0.0f;
            rack->inPeak = peak;
            rack->outPeak = 0.5f * peak;
        }

        if (partsOf (main).verticalView)
            for (auto* column : partsOf (main).stripList->items)
                column->refreshFromEngine();
        else
            for (auto* row : partsOf (main).rackList.items)
                row->refreshFromEngine();
    }

    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    std::unique_ptr<orvo::test::OffscreenWindow> window;
    int ticks = 0;
};
} // namespace

// Arguments: the console view or the rows; the window at its usual 1440 x 820 (a few racks
// visible) or large enough to show all 32; silence (the meters at rest, as in an idle host)
// or signal on every meter. At 30 ticks a second, 333 us per tick is 1 % of a core: the
// targets are 1 % idle and 3 % (1 ms per tick) with signal.
static void refreshTick (benchmark::State& state)
{
    const auto console = state.range (0) != 0;
    const auto allVisible = state.range (1) != 0;
    const auto signal = state.range (2) != 0;
    const auto width = allVisible && console ? 5600 : orvo::layout::windowWidth;
    const auto height = allVisible && ! console ? 4300 : orvo::layout::windowHeight;

    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    RefreshFixture fixture (console, width, height);

    // Silence from here on: the meters first fall to rest.
    for (int i = 0; ! signal && i < 200; ++i)
    {
        fixture.tick (false);
        fixture.window->settle();
    }

    double dirtyPixels = 0.0, paintSeconds = 0.0;

    for (auto _ : state)
    {
        fixture.tick (signal);

        for (const auto& area : fixture.window->peer().dirty)
            dirtyPixels += (double) area.getWidth() * area.getHeight();

        const auto paintStart = juce::Time::getMillisecondCounterHiRes();
        fixture.window->settle();
        paintSeconds += (juce::Time::getMillisecondCounterHiRes() - paintStart) / 1000.0;
    }

    state.counters["dirty_px"] = benchmark::Counter (dirtyPixels, benchmark::Counter::kAvgIterations);
    state.counters["paint_us"] = benchmark::Counter (paintSeconds * 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK (refreshTick)
    ->ArgNames ({ "console", "all_visible", "signal" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

namespace
{
constexpr int numTimedScenes = 100;
constexpr juce::uint32 frameMs = 40;   // 25 fps

/** The whole refresh tick of a show running from LTC: 32 racks, 100 scenes timed 2 s apart,
    TC CHASE on, one new frame per tick on a clock of the fixture's own. */
struct ChaseFixture
{
    ChaseFixture()
    {
        partsOf (main).timecodeClockMs = [this] { return clock; };

        for (int i = 1; i < numRacks; ++i)
            main.getShow().getEngine().addRack ({});

        main.rebuildRackViews();

        for (int i = 0; i < numTimedScenes; ++i)
        {
            main.getShow().getScenes().storeNewScene();
            main.setSceneTc (i, juce::String (orvo::timecode::toString ({ 0, (2 * i + 2) / 60, (2 * i + 2) % 60, 0 })));
        }

        main.getShow().getEngine().getTimecodeReader().source = orvo::timecode::Reader::sourceLtc;
        main.getShow().getScenes().setChaseOn (true);
        window = std::make_unique<orvo::test::OffscreenWindow> (main, orvo::layout::windowWidth, orvo::layout::windowHeight);

        tick();
        window->settle();
    }

    /** The next frame arrives, then the refresh runs. After the last scene's time the
        playback relocates to the start, as an operator would for a rehearsal. */
    void tick()
    {
        clock += frameMs;
        position = (position + 1) % lastFrame;

        auto& reader = main.getShow().getEngine().getTimecodeReader();
        reader.time = orvo::timecode::pack (orvo::timecode::advance ({}, position, orvo::timecode::fps25));
        reader.rate = orvo::timecode::fps25;
        reader.lastFrameMs = (int) clock;
        ++reader.frameCount;

        main.refreshTick();
    }

    static constexpr int lastFrame = (2 * numTimedScenes + 4) * 25;

    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    std::unique_ptr<orvo::test::OffscreenWindow> window;
    juce::uint32 clock = 1000000;
    int position = 0;
};
} // namespace

// A whole timer tick: meters, autosave, timecode screen, chase (with the recalls it makes, one
// every 50 ticks), status line, and the paint of what changed. Target: under 2 ms.
static void timerTickChasing (benchmark::State& state)
{
    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    ChaseFixture fixture;
    int64_t recalls = 0;
    orvo::test::SceneEvents sceneEvents { fixture.main.getShow().getScenes() };
    sceneEvents.onRecall = [&] (int) { ++recalls; };

    double dirtyPixels = 0.0, paintSeconds = 0.0;

    for (auto _ : state)
    {
        fixture.tick();

        for (const auto& area : fixture.window->peer().dirty)
            dirtyPixels += (double) area.getWidth() * area.getHeight();

        const auto paintStart = juce::Time::getMillisecondCounterHiRes();
        fixture.window->settle();
        paintSeconds += (juce::Time::getMillisecondCounterHiRes() - paintStart) / 1000.0;
    }

    state.counters["recalls"] = benchmark::Counter ((double) recalls);
    state.counters["dirty_px"] = benchmark::Counter (dirtyPixels, benchmark::Counter::kAvgIterations);
    state.counters["paint_us"] = benchmark::Counter (paintSeconds * 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK (timerTickChasing)->Unit (benchmark::kMicrosecond);
