/*
 * Creates non-modal dialogs, keeps them in an owning array and drops each one after it is hidden.
 * open registers this object as a listener on the new window; hiding that window calls
 * componentVisibilityChanged, which posts the deletion as a message.
 */
#include "ToolWindows.h"

#include "Palette.h"
#include "WindowStacking.h"

ToolWindows::ToolWindows (juce::Component& ownerToUse, juce::LookAndFeel& lookToUse)
    : owner (ownerToUse), look (lookToUse)
{
}

ToolWindows::~ToolWindows()
{
    // Unregistered before the windows go, so that nothing their destruction sets off calls back
    // into this object.
    for (auto* window : windows)
        window->removeComponentListener (this);

    windows.clear();
}

juce::DialogWindow* ToolWindows::open (std::unique_ptr<juce::Component> content, const juce::String& title, bool resizable)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = orvo::colours::window;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = resizable;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;

    auto* window = windows.add (options.create());
    window->setLookAndFeel (&look);
    window->addComponentListener (this);
    // Done while the window is still hidden, so the window manager knows the relation when the
    // window first appears.
    orvo::keepAboveOwner (*window, owner);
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

    // Both pointers are weak: when the message runs, the owner or the window may be gone, or the
    // window may be visible again.
    juce::MessageManager::callAsync ([owner = juce::WeakReference<ToolWindows> (this),
                                      window = juce::Component::SafePointer<juce::Component> (&component)]
    {
        if (owner != nullptr && window != nullptr && ! window->isVisible())
            owner->windows.removeObject (static_cast<juce::DialogWindow*> (window.getComponent()));
    });
}
