#pragma once

#include <functional>

#include <sys/types.h>

namespace orvo
{
/** The host's connection to its X display.

    Without a display the framework has no screen to put the main window on (and crashes
    trying to centre it), so the host checks first. When the X server goes away while the
    host runs, the framework asks the message loop to stop, but Xlib would then end the
    process at once, before the final autosave: here Xlib is told to return instead, so that
    the host ends through its normal shutdown. */

/** Connects to the display (the framework does so once per process); false when there is
    none. Message thread. */
bool connectToDisplay();

/** The action runs once, when the connection to the display is lost: on whichever thread
    noticed, inside Xlib, so it may only record what happened. Message thread, after
    connectToDisplay has succeeded. */
void onDisplayLost (std::function<void()> action);

/** Asks the window manager to bring the windows of another process on this display to the
    front (the windows it lists whose _NET_WM_PID is the process's, through
    _NET_ACTIVE_WINDOW); a best effort that does nothing without such a window or window
    manager. Message thread, after connectToDisplay has succeeded. */
void activateWindowsOf (pid_t process);
} // namespace orvo
