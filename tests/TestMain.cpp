#include "support/EngineFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
// The tests never touch the user's settings, plug-in folders or JACK server: the whole run
// gets a home of its own and a JACK server name that no server uses.
juce::File isolateFromUser()
{
    auto home = juce::File::createTempFile ("orvorack-tests-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("JACK_DEFAULT_SERVER", ("orvo-unit-tests-" + juce::String (getpid())).toRawUTF8(), 1);
    return home;
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = isolateFromUser();
    otest::tolerateXErrors();
    int result = 0;

    {
        // The framework (message manager, desktop) lives for the whole run, as in the host.
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
