#include "ToolWindows.h"

ToolWindows::~ToolWindows()
{
    for (auto* window : windows)
        window->removeComponentListener (this);

    windows.clear();
}

juce::DialogWindow* ToolWindows::open (juce::DialogWindow::LaunchOptions& options)
{
    auto* window = windows.add (options.create());
    window->addComponentListener (this);
    window->setVisible (true);
    window->toFront (true);
    return window;
}

void ToolWindows::componentVisibilityChanged (juce::Component& component)
{
    // A dialog hides itself when its close button or the escape key is pressed; it is
    // deleted afterwards, never from inside its own callback.
    if (component.isVisible())
        return;

    juce::MessageManager::callAsync ([owner = juce::WeakReference<ToolWindows> (this),
                                      window = juce::Component::SafePointer<juce::Component> (&component)]
    {
        if (owner != nullptr && window != nullptr && ! window->isVisible())
            owner->windows.removeObject (static_cast<juce::DialogWindow*> (window.getComponent()));
    });
}
