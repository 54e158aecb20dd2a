#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework (message manager, desktop) lives for the whole run, as in the host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
