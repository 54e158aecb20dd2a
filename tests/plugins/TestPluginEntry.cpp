// The framework's plug-in entry, compiled into each test plug-in with its ORVO_TEST_PLUGIN_KIND.
// (JUCE_CALLTYPE, which the framework's declaration carries, is empty on Linux.)

#include "TestPluginProcessor.h"

juce::AudioProcessor* createPluginFilter()
{
    return orvo::testplugin::createProcessor (orvo::testplugin::Kind::ORVO_TEST_PLUGIN_KIND, JucePlugin_Name);
}
