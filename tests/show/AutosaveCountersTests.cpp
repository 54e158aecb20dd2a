/*
 * Drives the autosave counters tick by tick, without a clock or a file, and compares the tick
 * numbers at which tick() asks for a save. Two countdowns run side by side: one restarts at each
 * change, the other comes round every 1800 ticks. Both need canWrite to be true to give a save.
 */
#include "show/AutosaveCounters.h"

#include <gtest/gtest.h>

namespace
{
/** The ticks, counted from 1, at which the counters said to write the autosave. */
std::vector<int> ticksThatSave (AutosaveCounters& counters, int ticks, bool canWrite = true)
{
    std::vector<int> saves;

    for (int i = 1; i <= ticks; ++i)
        if (counters.tick (canWrite))
            saves.push_back (i);

    return saves;
}
} // namespace

TEST (AutosaveCounters, CountTwoSecondsAndAMinuteOfTheThirtyHertzRefresh)
{
    EXPECT_EQ (AutosaveCounters::ticksAfterChange, 60);
    EXPECT_EQ (AutosaveCounters::ticksBetweenPeriodicSaves, 1800);
}

TEST (AutosaveCounters, SaveOnceAMinuteWithoutChanges)
{
    AutosaveCounters counters;
    EXPECT_EQ (ticksThatSave (counters, 3 * 1800), (std::vector<int> { 1800, 3600, 5400 }));
}

TEST (AutosaveCounters, SaveTwoSecondsAfterTheLastChange)
{
    AutosaveCounters counters;
    counters.changed();
    EXPECT_EQ (counters.ticksUntilChangeSave(), 60);
    EXPECT_EQ (ticksThatSave (counters, 100), (std::vector<int> { 60 }));
    EXPECT_EQ (counters.ticksUntilChangeSave(), 0);

    // Changes in a row push the save back; it comes once, after the last of them.
    AutosaveCounters busy;
    busy.changed();
    EXPECT_TRUE (ticksThatSave (busy, 30).empty());
    busy.changed();
    EXPECT_EQ (ticksThatSave (busy, 100), (std::vector<int> { 60 }));
}

TEST (AutosaveCounters, SaveThatCannotBeWrittenIsDueAgainAtEveryTickUntilItCan)
{
    AutosaveCounters counters;
    counters.changed();
    EXPECT_TRUE (ticksThatSave (counters, 1900, false).empty()) << "neither the change nor the minute writes";
    // A blocked change save waits at 1, so the next tick can write it. The minute does not wait:
    // it came round unwritten at tick 1800, stood at 101 after the tick below, and so is due 1699
    // ticks later.
    EXPECT_EQ (counters.ticksUntilChangeSave(), 1);
    EXPECT_TRUE (counters.tick (true)) << "the first tick at which it can";
    EXPECT_EQ (ticksThatSave (counters, 1799), (std::vector<int> { 1699 })) << "the minute counts on from its last turn";
}
