#pragma once

/** The level meters of the rack rows and the console columns: a scale of segments from the
    bottom of the span up to 0 dBFS, coloured by zone. Plain values: any thread. */
namespace orvo::meter
{
inline constexpr int segments = 40;

/** The scale's bottom; the top is 0 dBFS. */
inline constexpr float lowestDb = -60.0f;
inline constexpr float spanDb = -lowestDb;

/** A segment whose top lies above these levels is amber, above the second red (so is a hold
    marker above the red one). */
inline constexpr float amberAboveDb = -12.0f, redAboveDb = -3.0f;

/** A hold within a dB of the scale's bottom shows no marker. */
inline constexpr float lowestHoldDb = lowestDb + 1.0f;
} // namespace orvo::meter
