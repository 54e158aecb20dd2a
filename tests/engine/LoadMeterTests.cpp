// The clock of the load meters: which counter it reads, its calibration against the steady
// clock, and meters that share one reading between consecutive pieces of work.

#include "engine/LoadMeter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using orvo::TickClock;

namespace
{
using Steady = TickClock::SteadyClock;

// Compares whole words, so a flag that merely contains the name does not match. Without a readable
// /proc/cpuinfo the loop never runs and the answer is false.
bool cpuFlagsInclude (const std::string& flag)
{
    std::ifstream cpuinfo ("/proc/cpuinfo");

    for (std::string line; std::getline (cpuinfo, line);)
    {
        if (line.rfind ("flags", 0) != 0)
            continue;

        std::istringstream words (line);

        for (std::string word; words >> word;)
            if (word == flag)
                return true;

        // Only the first processor's flags line is looked at.
        return false;
    }

    return false;
}

// Extraction with >> drops the line's newline, which would spoil the comparison with "tsc". If the
// file can't be read the name stays empty, which counts as another clock source.
std::string kernelClockSource()
{
    std::ifstream source ("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    source >> name;
    return name;
}
} // namespace

TEST (TickClock, CountsTheTimeStampCounterOnlyWhereItKeepsOneRateAndTheKernelKeepsTimeByIt)
{
    const bool reliable = cpuFlagsInclude ("constant_tsc") && cpuFlagsInclude ("nonstop_tsc")
                           && kernelClockSource() == "tsc";
    EXPECT_EQ (TickClock::countsTimeStampCounter(), reliable);
}

TEST (TickClock, TheRateOfTwoReadingsIsTheSteadyTimeOverTheTicks)
{
    // The readings are made up and passed in, so the results are exact and nothing has to wait.
    const Steady::time_point start {};
    const auto oneSecondLater = start + std::chrono::seconds (1);
    // Ticks per second are the inverse of the period: a clock with a period of 1/1000000000 s
    // gives 1000000000.
    const auto steadyTicksPerSecond = (TickClock::Ticks) (Steady::period::den / Steady::period::num);

    const struct
    {
        TickClock::Ticks ticks0, ticks1;
        Steady::time_point steady1;
        double expected;
    } cases[] = {
        { 1000, 1000 + 3'000'000'000ull, oneSecondLater, 1.0 / 3.0e9 },      // a 3 GHz counter
        { 5, 5 + steadyTicksPerSecond, oneSecondLater, 1.0 / (double) steadyTicksPerSecond },  // the steady clock itself
        { 1000, 1000, oneSecondLater, 0.0 },                                 // no ticks
        { 1000, 999, oneSecondLater, 0.0 },                                  // ticks back
        { 1000, 2000, start, 0.0 },                                          // no time
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (TickClock::secondsPerTickBetween (c.ticks0, start, c.ticks1, c.steady1), c.expected)
            << c.ticks0 << " ... " << c.ticks1;
}

TEST (TickClock, CalibratedTicksTellTheTimeTheSteadyClockTells)
{
    TickClock::calibrate();
    // A rate of 0.0 is the result for unusable readings and would turn all intervals into no time.
    ASSERT_GT (TickClock::secondsPerTick(), 0.0);

    const auto ticks0 = TickClock::now();
    const auto steady0 = Steady::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // The clocks are read in the same order as before the sleep, so the small delay between the
    // two readings largely cancels out. The 2 % allowed is about 4 ms of the 200 ms.
    const auto ticks1 = TickClock::now();
    const auto steady1 = Steady::now();

    const auto steadySeconds = std::chrono::duration<double> (steady1 - steady0).count();
    EXPECT_NEAR (TickClock::secondsBetween (ticks0, ticks1), steadySeconds, 0.02 * steadySeconds);
    EXPECT_EQ (TickClock::secondsBetween (ticks1, ticks0), 0.0) << "a reading that is not later is no time";
}

TEST (LoadMeter, OneReadingEndsOnePieceOfWorkAndStartsTheNext)
{
    TickClock::calibrate();
    orvo::LoadMeter first, second;
    constexpr int numSamples = 1000;

    const auto start = TickClock::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // addSince() returns the reading it took as the end of this piece, and passing it on as the
    // next start leaves no gap between the two meters.
    const auto between = first.addSince (start, numSamples);
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto end = second.addSince (between, numSamples);

    EXPECT_GT (between, start);
    EXPECT_GT (end, between);
    // Each meter has been given one piece of 1000 samples, so its seconds per sample times 1000
    // are that piece's seconds. The two pieces, at least 5 ms each, must add up to the whole span
    // within a microsecond.
    EXPECT_NEAR ((first.getSecondsPerSample() + second.getSecondsPerSample()) * numSamples,
                 TickClock::secondsBetween (start, end), 1.0e-6)
        << "nothing between the two pieces is lost or counted twice";
}
