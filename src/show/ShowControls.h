#pragma once

#include "engine/RackEngine.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace orvo
{
/** The one write path for every rack and slot control: gain, mute, solo, input, output,
    name, slot bypass, and the global mute. The views, the keys, remote control, MIDI, scene
    recall and crash recovery all change a control through these operations, which bring
    the value into its valid range, store it into the engine and tell the listeners once.

    Message thread only. The engine's control values are atomics the audio thread reads;
    nothing here locks. */
class ShowControls
{
public:
    /** A control that changed. */
    enum class Control { gain, mute, solo, input, output, name, slotBypass };

    /** Told of every change made through the write path, on the message thread: the views
        show it and arm the autosave. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** One control of one rack changed (slot is the slot's index for slotBypass, else -1). */
        virtual void rackControlChanged (int rackId, Control, int slot) = 0;

        /** MUTE ALL was switched. */
        virtual void muteAllChanged (bool muted) = 0;

        /** A scene recall set the gains, mutes and bypasses of many racks at once. */
        virtual void sceneControlsRecalled() = 0;
    };

    explicit ShowControls (RackEngine&);

    void addListener (Listener*);
    void removeListener (Listener*);

    /** The fader in dB, within RackEngine::lowestGainDb ... highestGainDb; a value that is
        not a finite number changes nothing. */
    void setGain (int rackId, float gainDb);
    void setMute (int rackId, bool on);
    void setSolo (int rackId, bool on);

    /** Input and output choices as RackEngine defines them; a choice outside their ranges
        means no input (no output). */
    void setInput (int rackId, int choice);
    void setOutput (int rackId, int choice);

    /** The rack's name, cut to RackEngine::maxRackNameLength characters. */
    void setName (int rackId, const juce::String& name);

    /** Bypasses or switches on the plug-in in the slot; switching it on, from any input,
        also ends a bypass held since a crash. An empty slot changes nothing. */
    void setSlotBypass (int rackId, int slotIndex, bool bypassed);

    void setMuteAll (bool muted);

    /** The gains, mutes and bypasses of a "SCENE" tree, then (through the engine) the
        plug-ins' states: racks by identity, slots by position and plug-in type. A plug-in
        held bypassed since a crash stays bypassed. The listeners are told once. */
    void recallScene (const juce::ValueTree& scene);

private:
    RackEngine::Rack* rackToChange (int rackId) const;
    void tell (int rackId, Control, int slot = -1);

    RackEngine& engine;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShowControls)
};
} // namespace orvo
