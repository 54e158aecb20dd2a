#pragma once

// The processor that every test plug-in is made of. It is compiled once (TestPluginProcessor.cpp,
// where the kinds are described); each plug-in target adds only TestPluginEntry.cpp, which creates
// the kind that target was built as. No JUCE header here, so that part compiles at once.

namespace juce
{
class AudioProcessor;
}

namespace orvo::testplugin
{
/** The behaviours a test plug-in can have. */
enum class Kind
{
    gain,
    latency,
    mono,
    sideChain,
    generator,
    passThrough,
    noEditor,
    thrower,
    counter,
    crashInProcess,
    crashInEditor
};

/** The blocks a crashInProcess plug-in processes before it dies. */
constexpr int crashAfterBlocks = 300;

/** Creates the processor of the given kind; name is what its getName returns. */
juce::AudioProcessor* createProcessor (Kind kind, const char* name);
} // namespace orvo::testplugin
