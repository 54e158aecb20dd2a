#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Owns the host's tool windows (the "Audio / MIDI" dialogs, the plug-in catalogue).

    They are shown without entering a modal state: a modal dialog would stop the main window
    from taking clicks for as long as it is open, which a performer cannot afford during a show.
    A window is deleted soon after the user closes it, and every window still open is deleted
    with its owner, before the objects its content works on go. Message thread. */
class ToolWindows : private juce::ComponentListener
{
public:
    /** The dialogs stay above the window that holds the owner and are drawn in the look
        given, which must outlive them. */
    ToolWindows (juce::Component& owner, juce::LookAndFeel& look);
    ~ToolWindows() override;

    /** Shows the content in a dialog (the window background of the host, native title bar,
        escape closes it, no corner resizer, placed by the system, above the owner's window)
        and keeps it until it is closed. */
    juce::DialogWindow* open (std::unique_ptr<juce::Component> content, const juce::String& title, bool resizable);

private:
    void componentVisibilityChanged (juce::Component&) override;

    juce::Component& owner;
    juce::LookAndFeel& look;
    juce::OwnedArray<juce::DialogWindow> windows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ToolWindows)
    JUCE_DECLARE_NON_COPYABLE (ToolWindows)
};
