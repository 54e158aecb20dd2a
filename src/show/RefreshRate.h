#pragma once

namespace orvo
{
/** How often the main window's periodic refresh runs on the message thread: it takes the
    meters, drives the autosave counters and the audio device keeper, and repaints what
    changed. Everything that counts refresh ticks derives its counts from this. */
inline constexpr int refreshRateHz = 30;

/** The number of refresh ticks in a duration, to the nearest tick. */
constexpr int refreshTicks (int milliseconds) noexcept
{
    return (milliseconds * refreshRateHz + 500) / 1000;
}
} // namespace orvo
