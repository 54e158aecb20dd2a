// The framework declares its X11 window system only for sources that ask for the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowStacking.h"

void orvo::keepAboveOwner (juce::Component& window, juce::Component& owner)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* windowPeer = window.getPeer();
    auto* ownerPeer = owner.getTopLevelComponent()->getPeer();

    // Equal peers mean that the window lies inside the owner's own native window, which cannot be
    // transient for itself.
    if (windowPeer == nullptr || ownerPeer == nullptr || windowPeer == ownerPeer)
        return;

    const auto child = (::Window) (juce::pointer_sized_uint) windowPeer->getNativeHandle();
    const auto parent = (::Window) (juce::pointer_sized_uint) ownerPeer->getNativeHandle();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (child == 0 || parent == 0 || display == nullptr)
        return;

    // Held to the end of the function, so that no other thread's locked Xlib work comes between.
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // Format 32 makes Xlib read the data as an array of long, which fits ::Window; the final 1
    // counts elements, not bytes.
    juce::X11Symbols::getInstance()->xChangeProperty (display, child, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                                                      reinterpret_cast<const unsigned char*> (&parent), 1);
}
