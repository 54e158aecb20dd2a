#pragma once

#include "Layout.h"
#include "RackControls.h"
#include "RackViewList.h"

/** One rack of the console view: a 160-pixel column with the number and name at the top,
    the input, the eight slots as inserts, the output, a vertical fader with its scale,
    vertical meters with a dBu scale, the latency and MUTE / SOLO at the bottom. The same
    controls as a rack row, laid out as a column. Message thread. */
class StripColumn : public RackControls
{
public:
    StripColumn (RackViewHost& host, const RackEngine::Rack& rack, int number);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void paintPanel (juce::Graphics&);
    void paintFaderScale (juce::Graphics&);
    void paintMeterWell (juce::Graphics&, float x, float top, const juce::String& label);
    void paintMeterBar (juce::Graphics&, float x, float top, float level, float hold);
    void paintMeterScale (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripColumn)
};

/** The console view: one column per rack, left to right, and the add-rack button after them. */
class StripList : public RackViewList<StripColumn>
{
public:
    explicit StripList (RackViewHost& host);

    void resized() override;

    /** The columns' height, which the window sets from the viewport's. */
    int viewHeight = orvo::layout::stripList::initialHeight;

private:
    void fitToItems() override;
    void showAddedRack() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripList)
};
