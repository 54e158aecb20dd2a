#pragma once

#include "engine/Timecode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo
{
/** A scene that carries a time: its index in the scene list and its time as a frame number
    since midnight at the incoming rate. Comparing frame numbers instead of seconds keeps
    equal times exactly equal. */
struct TimedScene
{
    int index = 0;
    int frame = 0;
};

/** The frame number of a time at a rate: ((hours × 60 + minutes) × 60 + seconds) × fps + frames,
    with the nominal fps of the rate (no drop-frame correction). */
int frameNumber (const timecode::Time&, int rate) noexcept;

/** Decides what the timecode chase and the next-scene display do, and whether an incoming
    frame can be trusted. Plain state advanced by the periodic refresh; message thread. */
class TimecodeChase
{
public:
    /** The scene the chase settles on at a position: the latest time reached (at or before
        the position), the first in the list among equal times; -1 before every timed scene.
        The scenes are in list order. */
    static int sceneReachedAt (const std::vector<TimedScene>&, int frame) noexcept;

    /** The next timed scene after a position: the earliest time after it, the first in the
        list among equal times; -1 when there is none. */
    static int sceneAfter (const std::vector<TimedScene>&, int frame) noexcept;

    /** One step of the chase at a trusted position. lastChased follows the reached scene;
        only when it changes is a scene due, and only if it is not the current one already
        (so a scene recalled by hand stays until the chase moves on). Returns the index of the
        scene to recall, or -1. */
    static int sceneToRecall (int reached, int& lastChased, int currentScene) noexcept;

    /** The lastChased of a chase that settles again at its next step: at start, after any
        change of a scene's time and after a click on TC CHASE. */
    static constexpr int unsettled = -2;

    /** The newest frame the reader published, as the refresh reads it. */
    struct Frame
    {
        int64_t count = 0;        // the reader's frameCount: tells a new frame from one seen before
        int frame = 0;            // frameNumber of its time
        uint32_t arrivedMs = 0;   // the reader's lastFrameMs
        int fps = 25;
    };

    /** Whether the chase may act on this frame. A frame is trusted when it continues the last
        trusted frame or the one held before it: its time moved by what the clock did since,
        within maxDisagreementFrames. Any other frame is held and trusted only when the next
        frame continues it. So one corrupted frame never moves the chase, and a real jump (the
        playback relocated, the first frame after a dropout elsewhere) is followed at the next
        frame published: one frame late with LTC, two with MTC quarter frames (one time per
        quarter-frame cycle). Asking again about the same frame gives the same answer; the same count with another
        time (the fields are read one by one while the next frame is published) is a new frame. */
    bool trusts (const Frame&) noexcept;

    /** How far a frame may be from where its neighbour says it should be. */
    static constexpr int maxDisagreementFrames = 4;

private:
    struct Seen
    {
        int frame = 0;
        uint32_t arrivedMs = 0;
    };

    static bool continues (const Seen& earlier, const Frame&) noexcept;

    std::optional<Seen> trusted, held;
    std::optional<Frame> lastAsked;
    bool lastVerdict = false;
};
} // namespace orvo
