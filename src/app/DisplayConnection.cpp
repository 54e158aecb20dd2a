#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayConnection.h"

#include <atomic>

namespace orvo
{
namespace
{
std::function<void()> displayLostAction;
std::atomic<bool> displayLost { false };

// Xlib calls this after the framework's own handler, which has asked the message loop to
// stop. Returning (rather than exiting, as Xlib's default does) leaves the display marked
// dead: Xlib calls on it return at once from then on.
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
} // namespace orvo
