#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayConnection.h"

#include <atomic>
#include <vector>

namespace orvo
{
namespace
{
std::function<void()> displayLostAction;
std::atomic<bool> displayLost { false };

// Xlib calls this after the framework's own handler, which has asked the message loop to
// stop. Returning (rather than exiting, as Xlib's default does) leaves the display marked
// dead: Xlib calls on it return at once from then on.
/** A property of 32-bit items of a window, as Xlib hands it out (in longs); empty when absent. */
std::vector<unsigned long> windowProperty (::Display* display, ::Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, bytesLeft = 0;
    unsigned char* data = nullptr;

    // At most 4096 items: the window list of a desktop, with room to spare.
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 4096, False, type,
                            &actualType, &actualFormat, &count, &bytesLeft, &data) != Success || data == nullptr)
        return {};

    std::vector<unsigned long> items;

    if (actualType == type && actualFormat == 32)
        items.assign (reinterpret_cast<unsigned long*> (data), reinterpret_cast<unsigned long*> (data) + count);

    XFree (data);
    return items;
}

void carryOnWithoutDisplay (::Display*, void*)
{
    if (! displayLost.exchange (true) && displayLostAction != nullptr)
        displayLostAction();
}
} // namespace

bool connectToDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void onDisplayLost (std::function<void()> action)
{
    displayLostAction = std::move (action);

    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        XSetIOErrorExitHandler (display, carryOnWithoutDisplay, nullptr);
}

void activateWindowsOf (pid_t process)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr || process <= 0)
        return;

    const auto root = DefaultRootWindow (display);

    for (const auto window : windowProperty (display, root, "_NET_CLIENT_LIST", XA_WINDOW))
    {
        const auto owner = windowProperty (display, window, "_NET_WM_PID", XA_CARDINAL);

        if (owner.empty() || owner.front() != (unsigned long) process)
            continue;

        // As a pager asks (source 2): the window manager then also shows a minimised window.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    XFlush (display);
}
} // namespace orvo
