#pragma once

// The views' fixtures: a window that paints off screen, mouse events and clicks, the dialogs
// shown. The benchmarks use them too.

#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvo::test
{

/** A window that never reaches the screen: it collects the areas repainted in it, and
    paints them into an image when asked, as a real window does on its next frame. */
class RecordingPeer : public juce::ComponentPeer
{
public:
    RecordingPeer (juce::Component& window, int flags)
        : juce::ComponentPeer (window, flags),
          bounds (window.getBounds())
    {
    }

    /** Paints what became dirty since the last paint into the frame, and forgets it. */
    void performAnyPendingRepaintsNow() override
    {
        if (frame.getWidth() != bounds.getWidth() || frame.getHeight() != bounds.getHeight())
            frame = juce::Image (juce::Image::ARGB, juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight()), true);

        if (! dirty.isEmpty())
        {
            juce::LowLevelGraphicsSoftwareRenderer renderer (frame);
            renderer.clipToRectangleList (dirty);
            handlePaint (renderer);
            dirty.clear();
        }
    }

    void repaint (const juce::Rectangle<int>& area) override     { dirty.add (area.getIntersection (bounds.withZeroOrigin())); }

    juce::RectangleList<int> dirty;
    juce::Image frame;

    /** Whether the window counts as the one holding the system's keyboard focus, without
        which no component in it can take the focus. */
    bool focused = false;

    /** Whether the window counts as minimised (components in it are then not showing). */
    bool minimised = false;

    //==============================================================================
    using juce::ComponentPeer::localToGlobal;
    using juce::ComponentPeer::globalToLocal;

    void* getNativeHandle() const override                                   { return nullptr; }
    void setVisible (bool) override                                          {}
    void setTitle (const juce::String&) override                             {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override    { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override                          { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override         { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override         { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool shouldBeMinimised) override                      { minimised = shouldBeMinimised; }
    bool isMinimised() const override                                        { return minimised; }
    void setFullScreen (bool) override                                       {}
    bool isFullScreen() const override                                       { return false; }
    void setIcon (const juce::Image&) override                               {}
    bool contains (juce::Point<int> p, bool) const override                  { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override                { return {}; }
    juce::BorderSize<int> getFrameSize() const override                      { return {}; }
    bool setAlwaysOnTop (bool) override                                      { return false; }
    void toFront (bool) override                                             {}
    void toBehind (juce::ComponentPeer*) override                            {}
    bool isFocused() const override                                          { return focused; }
    void grabFocus() override                                                {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void setAlpha (float) override                                           {}
    juce::StringArray getAvailableRenderingEngines() override                { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
};

/** A main component in a top-level component whose window is a RecordingPeer, or a real
    window on the display for a test that needs one (the framework shows mouse cursors in it
    while a drag runs). */
class OffscreenWindow : public juce::Component
{
public:
    OffscreenWindow (MainComponent& content, int width, int height, bool realWindow = false)
        : native (realWindow)
    {
        setBounds (0, 0, width, height);
        content.setBounds (getLocalBounds());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~OffscreenWindow() override
    {
        removeFromDesktop();
    }

    RecordingPeer& peer()       { jassert (! native); return *static_cast<RecordingPeer*> (getPeer()); }

    /** Paints everything pending and forgets it, so that the next repaints stand alone. */
    void settle()
    {
        peer().performAnyPendingRepaintsNow();
    }

    /** Presses or releases the left mouse button at a point of the window, as the system would. */
    void mouse (juce::Point<float> position, bool buttonDown)
    {
        getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                 buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::Time::currentTimeMillis());
    }

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void* nativeWindowToAttachTo) override
    {
        if (native)
            return juce::Component::createNewPeer (styleFlags, nativeWindowToAttachTo);

        return new RecordingPeer (*this, styleFlags);
    }

private:
    const bool native;
};

//==============================================================================
/** A mouse event on a component, as its mouse callbacks receive it. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys modifiers, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1, false };
}

/** A press and release at one point. */
inline void click (juce::Component& component, juce::Point<float> position,
                   juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    component.mouseDown (mouseEvent (component, position, modifiers, position));
    component.mouseUp (mouseEvent (component, position, modifiers, position));
}

/** The dialog windows on the desktop with this title, oldest first. */
inline juce::Array<juce::DialogWindow*> dialogsNamed (const juce::String& title)
{
    juce::Array<juce::DialogWindow*> found;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
            if (dialog->getName() == title)
                found.add (dialog);

    return found;
}

} // namespace orvo::test
