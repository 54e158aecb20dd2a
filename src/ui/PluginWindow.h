#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A top-level window showing one plug-in's editor. It never deletes itself: its close
    button runs onClose, and the owner's window map deletes it. Message thread. */
class PluginWindow : public juce::DocumentWindow
{
public:
    using juce::DocumentWindow::DocumentWindow;

    void closeButtonPressed() override
    {
        if (onClose != nullptr)
            onClose();
    }

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
