#pragma once

#include "engine/RackEngine.h"
#include "show/ShowControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the rack views (the rows, the console's columns and their slots) need of the window
    that holds them, and nothing more. They read the racks, change the rack and slot controls
    through the show's write path, and hand to the host what outlives them or reaches beyond a
    rack: the set of racks, the plug-in menu, the editor windows, the crash history and the
    background. Message thread only. */
class RackViewHost
{
public:
    virtual ~RackViewHost() = default;

    /** The engine, to read: the racks, their channel choices, the sample rate, the loads. */
    virtual const RackEngine& engineToRead() const = 0;

    /** The one write path of the rack and slot controls. */
    virtual orvo::ShowControls& controlWritePath() = 0;

    /** Adds an empty rack after the others and rebuilds the views. */
    virtual void addRack() = 0;

    /** Removes the rack with its plug-ins and rebuilds the views; nothing when it has gone
        already. The view asks the user first. */
    virtual void removeRack (int rackId) = 0;

    /** Exchanges the plug-ins of two slots of the rack (either may be empty). */
    virtual void swapSlots (const RackEngine::Rack&, int slotIndex, int otherSlotIndex) = 0;

    /** Removes the plug-in from the slot of the rack. */
    virtual void removePlugin (const RackEngine::Rack&, int slotIndex) = 0;

    /** Shows the menu from which the plug-in for a slot is picked; returns at once. */
    virtual void showPluginMenu (const RackEngine::Rack&, int slotIndex, juce::Component* target) = 0;

    /** Opens the editor window of a slot's plug-in, or brings it to the front. */
    virtual void openEditor (RackEngine::Slot&, const juce::String& rackName) = 0;

    /** "crashed the host 2 times, last on 20 Dec 2026" for a plug-in that has; empty otherwise. */
    virtual juce::String crashNote (const juce::PluginDescription&) const = 0;

    /** Paints what the host shows beneath a view (the metal and the mute tint) into the view's
        graphics, so that the views can be opaque. */
    virtual void paintBackdrop (juce::Graphics&, const juce::Component& view) = 0;
};
