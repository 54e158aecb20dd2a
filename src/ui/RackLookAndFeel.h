#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of everything inside the main window. Message thread. */
class RackLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RackLookAndFeel();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackLookAndFeel)
};
