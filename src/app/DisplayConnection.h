#pragma once

#include <functional>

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
} // namespace orvo
