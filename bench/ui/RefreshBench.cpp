// The cost of one periodic-refresh tick of the rack views on the message thread: every
// row's or column's refreshFromEngine, and the paint of what that made dirty.

#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int numRacks = 32;

/** A main component with 32 racks in one view, in a window that paints off screen. */
struct RefreshFixture
{
    RefreshFixture (bool console, int width, int height)
    {
        for (int i = 1; i < numRacks; ++i)
            main.engine.addRack ({});

        main.showVerticalView (console);
        main.rebuildRackViews();
        window = std::make_unique<orvo::test::OffscreenWindow> (main, width, height);

        tick();
        window->settle();
    }

    /** What the audio thread leaves for a tick (moving peaks), then the views' refresh. */
    void tick()
    {
        ++ticks;

        auto phase = (float) ticks;

        for (auto* rack : main.engine.getRacks())
        {
            const auto peak = 0.5f + 0.45f * std::sin (0.2f * phase++);
            rack->inPeak = peak;
            rack->outPeak = 0.5f * peak;
        }

        if (main.verticalView)
            for (auto* column : main.stripList->columns)
                column->refreshFromEngine();
        else
            for (auto* row : main.rackList.rows)
                row->refreshFromEngine();
    }

    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    std::unique_ptr<orvo::test::OffscreenWindow> window;
    int ticks = 0;
};
} // namespace

// Arguments: the console view or the rows; the window at its usual 1440 x 820 (a few racks
// visible) or large enough to show all 32. Target: under 2 ms per tick.
static void refreshTick (benchmark::State& state)
{
    const auto console = state.range (0) != 0;
    const auto allVisible = state.range (1) != 0;
    const auto width = allVisible && console ? 5600 : 1440;
    const auto height = allVisible && ! console ? 4300 : 820;

    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    RefreshFixture fixture (console, width, height);
    double dirtyPixels = 0.0;

    for (auto _ : state)
    {
        fixture.tick();

        for (const auto& area : fixture.window->peer().dirty)
            dirtyPixels += (double) area.getWidth() * area.getHeight();

        fixture.window->settle();
    }

    state.counters["dirty_px"] = benchmark::Counter (dirtyPixels, benchmark::Counter::kAvgIterations);
}

BENCHMARK (refreshTick)
    ->ArgNames ({ "console", "all_visible" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
