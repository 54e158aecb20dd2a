#pragma once

#include "engine/RackEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

/** One rack of the horizontal view: a full-width row. Message thread; it writes the user's
    changes straight into the rack record and takes the meter peaks once per refresh tick. */
class RackRow : public juce::Component
{
public:
    RackRow (MainComponent& owner, RackEngine::Rack& rack, int number);

    /** The per-tick update of the meters from the engine. */
    void refreshFromEngine();

    RackEngine::Rack& rack;
    MainComponent& owner;
    const int number;

    float levelIn = 0.0f, levelOut = 0.0f;
    float holdIn = 0.0f, holdOut = 0.0f;
    int holdCountIn = 0, holdCountOut = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackRow)
};

/** The horizontal view: one row per rack, top to bottom, and the add-rack button under them. */
class RackList : public juce::Component
{
public:
    static constexpr int rowHeight = 130;

    explicit RackList (MainComponent& owner);

    /** Recreates one row per engine rack, in engine order. */
    void rebuild();

    /** Deletes every row (the add button stays). */
    void clearRows();

    void resized() override;

    MainComponent& owner;
    juce::OwnedArray<RackRow> rows;
    juce::TextButton addButton { "+  ADD RACK" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackList)
};

namespace orvo
{
/** The smoothed meter level and peak hold of one meter, advanced once per refresh tick. */
void advanceMeter (float peak, float& level, float& hold, int& holdCount) noexcept;
} // namespace orvo
