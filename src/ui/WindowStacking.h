#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvo
{
/** Keeps a window of its own (a tool dialog, a plug-in editor) above the window that holds
    `owner`, also after a click on that one, without lifting it over other applications as
    "always on top" would. On X11 the window is marked transient for the owner's window
    (WM_TRANSIENT_FOR): the window manager stacks it above that one and minimises the two
    together.

    Call it once both are on the desktop and before the window is shown; a window whose
    native window is made again afterwards needs it again. Nothing happens when either has
    no native window. Message thread. */
void keepAboveOwner (juce::Component& window, juce::Component& owner);
} // namespace orvo
