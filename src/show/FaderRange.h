#pragma once

#include "engine/RackEngine.h"

/** The range of a rack's gain fader, which a remote command keeps to as well: from the
    fader's bottom, shown as "-inf", up to the most the engine applies. Plain values: any
    thread. */
namespace orvo::fader
{
inline constexpr double lowestDb = -60.0;
inline constexpr double highestDb = RackEngine::highestGainDb;
inline constexpr double stepDb = 0.1;

/** The gain at the middle of the fader's travel. */
inline constexpr double midPointDb = -12.0;
} // namespace orvo::fader
