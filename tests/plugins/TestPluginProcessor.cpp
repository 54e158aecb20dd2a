// The processor of every test plug-in, compiled once and linked into each of them; the kind
// each binary was built as picks its buses and behaviour:
//
//   gain        stereo; multiplies by its "Gain" parameter (0 to 1, default 1), which is also
//               its whole saved state (one float)
//   latency     stereo pass-through reporting a latency of 128 samples
//   mono        mono in, mono out, nothing else accepted; pass-through
//   sideChain   stereo main in and out plus a stereo side-chain input that may be disabled;
//               passes the main input through and ignores the side-chain
//   generator   no input bus, stereo out; writes the constant 0.25 into every sample
//   passThrough stereo pass-through
//   noEditor    stereo pass-through without an editor
//   thrower     stereo pass-through whose createEditor and setStateInformation throw a
//               std::runtime_error (its getStateInformation writes one float, so that a
//               restored state reaches setStateInformation)
//   counter     stereo pass-through whose state is the number of blocks it has processed
//               since it was created (a little-endian int64); a state given to it is ignored,
//               so that a restored instance starts from zero
//   crashInProcess  stereo pass-through that writes through a null pointer (SIGSEGV) in its
//               processBlock once it has processed crashAfterBlocks blocks
//   crashInEditor   stereo pass-through that writes through a null pointer in createEditor
//
// Every kind except noEditor has an editor (the framework's generic one). processBlock never
// allocates and never locks.

#include "TestPluginProcessor.h"
#include "support/FrameworkAssertions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <stdexcept>

namespace
{
using orvo::testplugin::Kind;

/** The plug-in's own copy of the framework logs as the test runner's does, so that a check
    the tests let pass reads the same wherever it fires. */
struct AssertionLogging
{
    AssertionLogging()  { juce::Logger::setCurrentLogger (&logger); }
    ~AssertionLogging() { juce::Logger::setCurrentLogger (nullptr); }

    orvo::test::AssertionLogger logger;
} assertionLogging;

constexpr int reportedLatency = 128;
constexpr float generatorLevel = 0.25f;

/** Dies of SIGSEGV in the plug-in's own code. */
void crash()
{
    // Both volatile: the compiler may neither assume the null nor drop the store.
    volatile int* volatile target = nullptr;
    *target = 1;
}

//==============================================================================
class TestPluginProcessor final : public juce::AudioProcessor
{
public:
    TestPluginProcessor (Kind k, const char* pluginName)
        : AudioProcessor (busesFor (k)),
          kind (k),
          name (pluginName)
    {
        if (kind == Kind::gain)
            addParameter (gain = new juce::AudioParameterFloat ({ "gain", 1 }, "Gain", 0.0f, 1.0f, 1.0f));

        if (kind == Kind::latency)
            setLatencySamples (reportedLatency);
    }

    //==============================================================================
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        using Set = juce::AudioChannelSet;
        const auto in = layouts.getMainInputChannelSet();
        const auto out = layouts.getMainOutputChannelSet();

        switch (kind)
        {
            case Kind::mono:
                return in == Set::mono() && out == Set::mono();

            case Kind::sideChain:
            {
                const auto sideChain = layouts.getChannelSet (true, 1);
                return in == Set::stereo() && out == Set::stereo()
                    && (sideChain == Set::stereo() || sideChain.isDisabled());
            }

            case Kind::generator:
                return layouts.inputBuses.isEmpty() && out == Set::stereo();

            case Kind::gain:
            case Kind::latency:
            case Kind::passThrough:
            case Kind::noEditor:
            case Kind::thrower:
            case Kind::counter:
            case Kind::crashInProcess:
            case Kind::crashInEditor:
                break;
        }

        return in == Set::stereo() && out == Set::stereo();
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (kind == Kind::gain)
        {
            buffer.applyGain (gain->get());
        }
        else if (kind == Kind::generator)
        {
            for (int ch = 0; ch < getTotalNumOutputChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), generatorLevel, buffer.getNumSamples());
        }

        if (++blocksProcessed >= orvo::testplugin::crashAfterBlocks && kind == Kind::crashInProcess)
            crash();
    }

    using AudioProcessor::processBlock;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override
    {
        if (kind == Kind::thrower)
            throw std::runtime_error ("Orvo Test Thrower: createEditor");

        if (kind == Kind::crashInEditor)
            crash();

        return new juce::GenericAudioProcessorEditor (*this);
    }

    bool hasEditor() const override                       { return kind != Kind::noEditor; }

    //==============================================================================
    const juce::String getName() const override           { return name; }
    bool acceptsMidi() const override                     { return false; }
    bool producesMidi() const override                    { return false; }
    double getTailLengthSeconds() const override          { return 0.0; }

    int getNumPrograms() override                         { return 1; }
    int getCurrentProgram() override                      { return 0; }
    void setCurrentProgram (int) override                 {}
    const juce::String getProgramName (int) override      { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (kind == Kind::gain || kind == Kind::thrower)
            juce::MemoryOutputStream (destData, false).writeFloat (gain != nullptr ? gain->get() : 0.0f);
        else if (kind == Kind::counter)
            juce::MemoryOutputStream (destData, false).writeInt64 (blocksProcessed.load());
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (kind == Kind::thrower)
            throw std::runtime_error ("Orvo Test Thrower: setStateInformation");

        if (kind == Kind::gain && sizeInBytes >= (int) sizeof (float))
            *gain = juce::MemoryInputStream (data, (size_t) sizeInBytes, false).readFloat();
    }

private:
    static BusesProperties busesFor (Kind k)
    {
        using Set = juce::AudioChannelSet;
        const auto buses = BusesProperties();

        switch (k)
        {
            case Kind::mono:
                return buses.withInput ("Input", Set::mono()).withOutput ("Output", Set::mono());

            case Kind::sideChain:
                return buses.withInput ("Input", Set::stereo())
                            .withOutput ("Output", Set::stereo())
                            .withInput ("Sidechain", Set::stereo());

            case Kind::generator:
                return buses.withOutput ("Output", Set::stereo());

            case Kind::gain:
            case Kind::latency:
            case Kind::passThrough:
            case Kind::noEditor:
            case Kind::thrower:
            case Kind::counter:
            case Kind::crashInProcess:
            case Kind::crashInEditor:
                break;
        }

        return buses.withInput ("Input", Set::stereo()).withOutput ("Output", Set::stereo());
    }

    const Kind kind;
    const juce::String name;
    juce::AudioParameterFloat* gain = nullptr;
    std::atomic<juce::int64> blocksProcessed { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestPluginProcessor)
};
} // namespace

juce::AudioProcessor* orvo::testplugin::createProcessor (Kind kind, const char* name)
{
    return new TestPluginProcessor (kind, name);
}
