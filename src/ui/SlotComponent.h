#pragma once

#include "RackViewHost.h"
#include "engine/RackEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The face of one plug-in slot of a rack: a card with the plug-in's name, maker, bypass
    light and latency, an empty "+" place, or "not loaded: <name>" for a plug-in of the
    session that could not be created. A click opens the plug-in menu (empty slot) or the
    editor, the light toggles bypass, a right-click (any click on a plug-in not loaded) gives
    the slot menu, and plug-ins are reordered inside their rack by drag and drop.

    It keeps nothing of the slot: everything is read from the rack at paint time; bypass
    goes through the show's write path, moves and removals through the engine. Message
    thread. */
class SlotComponent : public juce::Component,
                      public juce::DragAndDropTarget
{
public:
    SlotComponent (RackViewHost& host, const RackEngine::Rack& rack, int slotIndex);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The slot menu for the current state of the slot. */
    juce::PopupMenu createSlotMenu() const;

    /** Carries out a slot-menu choice; does nothing for 0 or when the slot has emptied. */
    void slotMenuChosen (int itemId);

    /** The drag description of a slot: "slot:<rack id>:<slot index>". */
    static juce::String dragDescription (int rackId, int slotIndex);

    /** The status of a filled slot: "BYPASS", the latency as "1.3 ms", or "0 ms". */
    static juce::String statusText (bool bypassed, int latencySamples, double sampleRate);

    /** What a slot whose plug-in could not be created shows: "not loaded: <name>". */
    static juce::String missingText (const juce::String& pluginName);

    RackViewHost& host;
    const RackEngine::Rack& rack;
    const int slotIndex;
    bool dragging = false;
    bool dragOver = false;

private:
    RackEngine::Slot* entry() const noexcept;
    void showSlotMenu();
    void toggleBypass (RackEngine::Slot&);
    void swapWith (int otherIndex);
    void removePlugin();

    void paintTall (juce::Graphics&, const RackEngine::Slot&, juce::Rectangle<float> card);
    void paintCompact (juce::Graphics&, const RackEngine::Slot&, juce::Rectangle<float> card);
    void paintEmpty (juce::Graphics&, juce::Rectangle<float> card, bool tall);
    void paintMissing (juce::Graphics&, const RackEngine::Slot&, juce::Rectangle<float> card, bool tall);
    void paintWell (juce::Graphics&, juce::Rectangle<float> card, float corner, juce::Colour dashes);
    void paintCard (juce::Graphics&, juce::Rectangle<float> card, float corner, juce::uint8 shadowAlpha, float shadowY);
    void paintBypassLight (juce::Graphics&, bool bypassed);
    void paintOutline (juce::Graphics&, juce::Rectangle<float> card, float corner);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotComponent)
};
