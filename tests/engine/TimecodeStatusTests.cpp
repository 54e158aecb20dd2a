#include "engine/TimecodeReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

// Running while frames arrive, stopped for three seconds after the last one, then no signal;
// the clock is 32 bits of milliseconds, so ages are taken across its wrap too.
TEST (TimecodeStatus, FollowsTheAgeOfTheLastFrame)
{
    struct Case { uint32_t lastFrameMs; uint32_t nowMs; int64_t frames; orvo::timecode::Status expected; };
    constexpr auto wrapped = std::numeric_limits<uint32_t>::max() - 100u;
    const Case cases[] {
        { 10000, 10000, 1, orvo::timecode::Status::running },
        { 10000, 10249, 1, orvo::timecode::Status::running },
        { 10000, 10250, 1, orvo::timecode::Status::stopped },
        { 10000, 12999, 1, orvo::timecode::Status::stopped },
        { 10000, 13000, 1, orvo::timecode::Status::noSignal },
        { 10000, 10100, 0, orvo::timecode::Status::running },      // a stamp without a counted frame still runs
        { 10000, 10250, 0, orvo::timecode::Status::noSignal },
        { 0,     100,   1, orvo::timecode::Status::noSignal },     // no frame ever
        { wrapped, wrapped + 200u, 1, orvo::timecode::Status::running },
        { wrapped, wrapped + 2000u, 1, orvo::timecode::Status::stopped },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lastFrameMs) + " / " + std::to_string (c.nowMs) + " / " + std::to_string (c.frames));
        orvo::timecode::Reader reader;
        reader.lastFrameMs = static_cast<int> (c.lastFrameMs);
        reader.frameCount = c.frames;
        EXPECT_EQ (reader.statusAt (c.nowMs), c.expected);
    }

    EXPECT_EQ (orvo::timecode::runningWithinMs, 250u);
    EXPECT_EQ (orvo::timecode::noSignalAfterMs, 3000u);
}

TEST (TimecodeStatus, APublishedFrameRunsAtOnce)
{
    orvo::timecode::Reader reader;
    EXPECT_EQ (reader.statusAt (orvo::timecode::steadyClockMs()), orvo::timecode::Status::noSignal);

    reader.publish ({ 1, 2, 3, 4 }, orvo::timecode::fps25);
    EXPECT_EQ (reader.statusAt (orvo::timecode::steadyClockMs()), orvo::timecode::Status::running);
}
