#pragma once

#include "engine/RackEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

/** One rack of the console view: a 160-pixel column. Message thread. */
class StripColumn : public juce::Component
{
public:
    StripColumn (MainComponent& owner, RackEngine::Rack& rack, int number);

    /** The per-tick update of the meters from the engine. */
    void refreshFromEngine();

    RackEngine::Rack& rack;
    MainComponent& owner;
    const int number;

    float levelIn = 0.0f, levelOut = 0.0f;
    float holdIn = 0.0f, holdOut = 0.0f;
    int holdCountIn = 0, holdCountOut = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripColumn)
};

/** The console view: one column per rack, left to right, and the add-rack button after them. */
class StripList : public juce::Component
{
public:
    static constexpr int columnWidth = 160;

    explicit StripList (MainComponent& owner);

    /** Recreates one column per engine rack, in engine order. */
    void rebuild();

    /** Deletes every column (the add button stays). */
    void clearColumns();

    void resized() override;

    MainComponent& owner;
    juce::OwnedArray<StripColumn> columns;
    juce::TextButton addButton { "+  ADD RACK" };
    int viewHeight = 700;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripList)
};
