/*
 * Turns times into frame numbers, scans the scene list for the scene reached or next, and judges
 * whether a newly read frame may move the chase. The scans and the recall decision are static, and
 * the caller keeps lastChased; trusts alone changes members, so its answer depends on the frames
 * asked about before.
 */
#include "TimecodeChase.h"

#include <cstdlib>

namespace orvo
{
int frameNumber (const timecode::Time& t, int rate) noexcept
{
    return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * timecode::framesPerSecond (rate) + t.frames;
}

int TimecodeChase::sceneReachedAt (const std::vector<TimedScene>& scenes, int frame) noexcept
{
    const TimedScene* reached = nullptr;

    // The list need not be sorted by time; the strict comparison keeps the earlier entry on a tie.
    for (const auto& scene : scenes)
        if (scene.frame <= frame && (reached == nullptr || scene.frame > reached->frame))
            reached = &scene;

    return reached != nullptr ? reached->index : -1;
}

int TimecodeChase::sceneAfter (const std::vector<TimedScene>& scenes, int frame) noexcept
{
    const TimedScene* next = nullptr;

    for (const auto& scene : scenes)
        if (scene.frame > frame && (next == nullptr || scene.frame < next->frame))
            next = &scene;

    return next != nullptr ? next->index : -1;
}

int TimecodeChase::sceneToRecall (int reached, int& lastChased, int currentScene) noexcept
{
    if (reached == lastChased)
        return -1;

    // Stored even when nothing is recalled, so a reached scene that was already current counts as
    // settled.
    lastChased = reached;
    return reached >= 0 && reached != currentScene ? reached : -1;
}

bool TimecodeChase::continues (const Seen& earlier, const Frame& later) noexcept
{
    // Unsigned, so that the difference stays right when the 32-bit clock wraps.
    const auto elapsedMs = static_cast<int64_t> (later.arrivedMs - earlier.arrivedMs);
    // Whole frames only: 50 ms at 25 fps gives 1250 / 1000 = 1.
    const auto expected = earlier.frame + elapsedMs * later.fps / 1000;
    return std::llabs (later.frame - expected) <= maxDisagreementFrames;
}

bool TimecodeChase::trusts (const Frame& newest) noexcept
{
    if (lastAsked && lastAsked->count == newest.count && lastAsked->frame == newest.frame)
        return lastVerdict;

    lastAsked = newest;
    const Seen seen { newest.frame, newest.arrivedMs };

    if ((trusted && continues (*trusted, newest)) || (held && continues (*held, newest)))
    {
        trusted = seen;
        held.reset();
        lastVerdict = true;
    }
    else
    {
        // The trusted frame stays, so a good frame after one corrupted frame can still continue
        // it.
        held = seen;
        lastVerdict = false;
    }

    return lastVerdict;
}
} // namespace orvo
