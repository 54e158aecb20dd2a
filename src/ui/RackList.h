#pragma once

#include "RackControls.h"
#include "RackViewList.h"

/** One rack of the horizontal view: a full-width row with the rack's number and name, its
    channel choices, MUTE and SOLO, the fader with its read-out, input and output meters with
    peak hold, the latency and the eight slots. Message thread. */
class RackRow : public RackControls
{
public:
    RackRow (RackViewHost& host, const RackEngine::Rack& rack, int number);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The rack's colour for a 1-based rack number: eight colours, repeating. */
    static juce::Colour stripeColour (int rackNumber);

    /** The fader read-out of the row: "-inf dB", "+3.5 dB", "0.0 dB". */
    static juce::String gainReadout (float gainDb);

private:
    void paintPanel (juce::Graphics&);
    void paintMeterWell (juce::Graphics&, float x, float y, const juce::String& label);
    void paintMeterBar (juce::Graphics&, float x, float y, float level, float hold);
    void paintScale (juce::Graphics&, float meterX);
    void paintLatency (juce::Graphics&, float meterX);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackRow)
};

/** The horizontal view: one row per rack, top to bottom, and the add-rack button under them. */
class RackList : public RackViewList<RackRow>
{
public:
    explicit RackList (RackViewHost& host);

    void resized() override;

private:
    void fitToItems() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackList)
};
