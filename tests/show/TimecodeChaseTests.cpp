// The chase's decisions on their own: which scene is reached or next, when one is due, and
// which incoming frames the chase may act on.

#include "show/TimecodeChase.h"

#include <gtest/gtest.h>

using orvo::TimecodeChase;

TEST (TimecodeChase, ReachedAndNextSceneFollowThePositionAndTheFirstOfEqualTimesWins)
{
    // Frames at 25 fps: scene 0 at 10 s, scenes 1 and 2 both at 20 s, scene 3 untimed (absent).
    const std::vector<orvo::TimedScene> scenes { { 0, 250 }, { 1, 500 }, { 2, 500 } };
    struct Case { int frame, reached, next; };

    for (const auto& c : { Case { 0, -1, 0 }, Case { 249, -1, 0 }, Case { 250, 0, 1 },
                           Case { 499, 0, 1 }, Case { 500, 1, -1 }, Case { 90000, 1, -1 } })
    {
        EXPECT_EQ (TimecodeChase::sceneReachedAt (scenes, c.frame), c.reached) << c.frame;
        EXPECT_EQ (TimecodeChase::sceneAfter (scenes, c.frame), c.next) << c.frame;
    }

    EXPECT_EQ (TimecodeChase::sceneReachedAt ({}, 100), -1);
    EXPECT_EQ (TimecodeChase::sceneAfter ({}, 100), -1);
}

TEST (TimecodeChase, ASceneIsDueOnlyWhenTheReachedSceneChangesAndIsNotCurrent)
{
    struct Case { int reached, lastChased, currentScene, due, lastChasedAfter; const char* what; };

    for (const auto& c : { Case { 0, TimecodeChase::unsettled, -1, 0, 0, "settling after a reset" },
                           Case { 0, TimecodeChase::unsettled, 0, -1, 0, "settling on the current scene" },
                           Case { 0, 0, -1, -1, 0, "still the same scene" },
                           Case { 0, 0, 3, -1, 0, "a scene recalled by hand stays" },
                           Case { 1, 0, 3, 1, 1, "moving on overrides the hand recall" },
                           Case { -1, 1, 1, -1, -1, "before every timed scene" } })
    {
        auto lastChased = c.lastChased;
        EXPECT_EQ (TimecodeChase::sceneToRecall (c.reached, lastChased, c.currentScene), c.due) << c.what;
        EXPECT_EQ (lastChased, c.lastChasedAfter) << c.what;
    }
}

TEST (TimecodeChase, OneDisagreeingFrameIsNeverTrustedAndARealJumpIsFollowedOneFrameLate)
{
    TimecodeChase chase;
    int64_t count = 0;
    uint32_t nowMs = 100000;

    // One frame every 40 ms at 25 fps, as the reader publishes them.
    const auto next = [&] (int frame) { nowMs += 40; return chase.trusts ({ ++count, frame, nowMs, 25 }); };

    EXPECT_FALSE (next (1000)) << "the first frame has nothing to agree with";
    EXPECT_TRUE (next (1001)) << "locked on the second";
    EXPECT_TRUE (chase.trusts ({ count, 1001, nowMs, 25 })) << "the same frame again";
    EXPECT_FALSE (chase.trusts ({ count, 40000, nowMs, 25 })) << "the same count with another time, read while the next frame came";
    EXPECT_TRUE (next (1002));

    EXPECT_FALSE (next (40000)) << "one corrupted frame";
    EXPECT_TRUE (next (1004)) << "the run goes on where it was";
    EXPECT_FALSE (next (12)) << "another one, backwards";
    EXPECT_TRUE (next (1006));
    EXPECT_TRUE (next (1007 + TimecodeChase::maxDisagreementFrames)) << "a few frames off is within the tolerance";

    EXPECT_FALSE (next (300)) << "the playback relocates";
    EXPECT_TRUE (next (301)) << "followed one frame late";
    EXPECT_TRUE (next (302));

    nowMs += 2000;    // a dropout of 2 s while the playback ran on
    EXPECT_TRUE (next (303 + 50)) << "followed at once";

    nowMs += 10000;   // a pause of 10 s, then playback resumes where it stopped
    EXPECT_FALSE (next (354));
    EXPECT_TRUE (next (355));
}
