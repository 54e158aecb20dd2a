#pragma once

namespace orvo
{
/** Keeps a scanner child out of the desktop's application switcher and menu bar.
    Other systems need a process-type change for that; here a process that opens no window
    is never shown, so there is nothing to do. */
inline void becomeBackgroundProcess() noexcept {}
} // namespace orvo
