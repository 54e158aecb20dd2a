#pragma once

#include "engine/FlightRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** A top-level window showing one plug-in's editor. It never deletes itself: its close
    button runs onClose, and the owner's window map deletes it. While it exists the flight
    recorder counts the plug-in's editor as open, and the editor's deletion is recorded as a
    call into the plug-in. Message thread. */
class PluginWindow : public juce::DocumentWindow
{
public:
    using juce::DocumentWindow::DocumentWindow;

    ~PluginWindow() override
    {
        const orvo::recorder::CallScope call (shown.rackId, shown.slotIndex, shown.plugin, orvo::recorder::Call::editorClose);
        clearContentComponent();
    }

    /** Tells the recorder which plug-in's editor this window shows. */
    void showsEditorOf (const orvo::recorder::Where& where)
    {
        shown = where;
        openEditor.emplace (where.rackId, where.slotIndex, where.plugin);
    }

    void closeButtonPressed() override
    {
        if (onClose != nullptr)
            onClose();
    }

    std::function<void()> onClose;

private:
    orvo::recorder::Where shown;
    std::optional<orvo::recorder::OpenEditor> openEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
