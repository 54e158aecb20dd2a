#pragma once

// The engine's fixtures: a test processor and its format, an engine on a simulated device,
// plug-in loads that wait for their completion. The benchmarks use them too.

#include "engine/RackEngine.h"
#include "support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo::test
{

/** A small plug-in for the engine's own tests: its main buses have the given widths, and
    for every block it multiplies its output channels by gain, adds offset (a constant
    "generator", so that it sounds without input) and burns burnPerSample steps of
    arithmetic per sample. processBlock allocates nothing and takes no lock. */
class TestProcessor : public juce::AudioPluginInstance
{
public:
    explicit TestProcessor (int mainInputs = 2, int mainOutputs = 2)
        : juce::AudioPluginInstance (busesFor (mainInputs, mainOutputs))
    {
    }

    float gain = 1.0f;
    float offset = 0.0f;
    int burnPerSample = 0;

    std::atomic<int> blocksProcessed { 0 };
    std::atomic<int> lastBlockSize { 0 };

    /** The prepareToPlay and releaseResources calls so far, in order: "prepare 44100 128",
        "release". Written by the thread that prepares or releases (never the audio thread). */
    juce::StringArray lifecycle;

    //==============================================================================
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* data = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                data[i] = data[i] * gain + offset;
        }

        // A dependent chain the compiler can neither vectorise nor drop: fixed work per sample.
        auto state = burnState;

        for (int i = 0; i < numSamples * burnPerSample; ++i)
            state = state * 0.999f + 0.001f;

        burnState = state;

        lastBlockSize = numSamples;
        ++blocksProcessed;
    }

    using juce::AudioPluginInstance::processBlock;

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.descriptiveName = getName();
        description.pluginFormatName = "Internal";
        description.category = "Test";
        description.manufacturerName = "Orvo Rack tests";
        description.version = "1.0";
        description.fileOrIdentifier = "orvo.test.processor";
        description.uniqueId = 0x4f525450;
        description.isInstrument = false;
        description.numInputChannels = getTotalNumInputChannels();
        description.numOutputChannels = getTotalNumOutputChannels();
    }

    const juce::String getName() const override                         { return "Test Processor"; }
    void prepareToPlay (double rate, int samplesPerBlock) override
    {
        lifecycle.add ("prepare " + juce::String (juce::roundToInt (rate)) + " " + juce::String (samplesPerBlock));
    }

    void releaseResources() override                                    { lifecycle.add ("release"); }
    double getTailLengthSeconds() const override                        { return 0.0; }
    bool acceptsMidi() const override                                   { return false; }
    bool producesMidi() const override                                  { return false; }
    juce::AudioProcessorEditor* createEditor() override                 { return nullptr; }
    bool hasEditor() const override                                     { return false; }
    int getNumPrograms() override                                       { return 1; }
    int getCurrentProgram() override                                    { return 0; }
    void setCurrentProgram (int) override                               {}
    const juce::String getProgramName (int) override                    { return {}; }
    void changeProgramName (int, const juce::String&) override          {}
    void getStateInformation (juce::MemoryBlock& destData) override     { destData = savedState; }
    void setStateInformation (const void* data, int size) override      { savedState.replaceAll (data, (size_t) size); }

    /** The whole saved state: what getStateInformation gives and setStateInformation takes. */
    juce::MemoryBlock savedState;

private:
    static BusesProperties busesFor (int mainInputs, int mainOutputs)
    {
        BusesProperties buses;

        if (mainInputs > 0)
            buses = buses.withInput ("Input", juce::AudioChannelSet::canonicalChannelSet (mainInputs));

        if (mainOutputs > 0)
            buses = buses.withOutput ("Output", juce::AudioChannelSet::canonicalChannelSet (mainOutputs));

        return buses;
    }

    float burnState = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestProcessor)
};

//==============================================================================
/** A plug-in format that creates TestProcessors, so that the engine's asynchronous loading
    paths (plug-in and session loads) can run without plug-in binaries. It handles the
    descriptions TestProcessor fills in (format "Internal", identifier "orvo.test.processor");
    every instance arrives through the message loop, as from a real format. */
class TestProcessorFormat : public juce::AudioPluginFormat
{
public:
    static juce::PluginDescription description()        { return TestProcessor().getPluginDescription(); }

    juce::String getName() const override                                               { return "Internal"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& id) override                { return id == "orvo.test.processor"; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override         { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override                 { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override                  { return true; }
    bool canScanForPlugins() const override                                              { return false; }
    bool isTrivialToScan() const override                                                { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override                          { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (std::make_unique<TestProcessor>(), {});
    }
};

//==============================================================================
/** The input every test device delivers: distinct per channel and rising with the sample
    index, so that a wrong channel or a wrong start sample shows in the output. */
inline float testSignal (int channel, int sample) noexcept
{
    return 0.1f * (float) (channel + 1) + 0.0001f * (float) sample;
}

/** A device rate so high that a chunk lasts microseconds: any measurable rack work puts its
    deadline at risk, so the engine wakes as many workers as the racks can use. For tests of
    the parallel path that must not depend on how fast this machine is. */
constexpr double fastDeviceRate = 1.0e7;

/** An engine with a simulated device: input and output buffers of the given widths, and
    the engine prepared as a device start would (which also builds the worker pool). */
struct EngineHarness
{
    static constexpr int maxSamples = 2048;

    explicit EngineHarness (int deviceInputs = 2, int deviceOutputs = 2, int blockSize = 512,
                            double sampleRate = 48000.0)
        : inputs (deviceInputs, maxSamples), outputs (deviceOutputs, maxSamples)
    {
        engine.setDeviceChannels (deviceInputs, deviceOutputs);
        engine.prepare (sampleRate, blockSize);

        for (int ch = 0; ch < deviceInputs; ++ch)
        {
            auto* data = inputs.getWritePointer (ch);

            for (int i = 0; i < maxSamples; ++i)
                data[i] = testSignal (ch, i);
        }

        outputs.clear();
    }

    /** Appends a rack listening to an input choice and feeding an output choice. */
    RackEngine::Rack& addRack (int input, int output)
    {
        engine.addRack ({});
        auto& rack = engine.getRackForTests (engine.getRacks().size() - 1);
        rack.input = input;
        rack.output = output;
        return rack;
    }

    /** Puts a processor into a slot of a rack, as a plug-in load would, and prepares it. */
    TestProcessor& install (RackEngine::Rack& rack, int slotIndex, std::unique_ptr<TestProcessor> processor)
    {
        auto& instance = *processor;
        instance.setRateAndBufferSizeDetails (engine.getSampleRate(), engine.getBlockSize());
        instance.prepareToPlay (engine.getSampleRate(), engine.getBlockSize());

        auto slot = std::make_unique<RackEngine::Slot>();
        slot->mainIns = instance.getMainBusNumInputChannels();
        slot->mainOuts = instance.getMainBusNumOutputChannels();
        slot->instance = std::move (processor);

        const juce::ScopedLock sl (rack.lock);
        rack.slots[(size_t) slotIndex] = std::move (slot);
        return instance;
    }

    /** Runs one device callback of numSamples; the result is in outputs. */
    void process (int numSamples)
    {
        jassert (numSamples <= maxSamples);
        engine.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), inputs.getNumChannels(),
                                                 outputs.getArrayOfWritePointers(), outputs.getNumChannels(),
                                                 numSamples, {});
    }

    /** The total number of job wake-ups of all workers so far. */
    int workerWakeUps() const
    {
        int total = 0;

        for (auto* worker : engine.getWorkers())
            total += worker->getNumJobWakeUps();

        return total;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownPlugins;
    RackEngine engine { formats, knownPlugins };
    juce::AudioBuffer<float> inputs, outputs;
};

//==============================================================================
/** The description of the first plug-in in a VST3 bundle, scanned in this process; an empty
    description (no name) when the bundle holds none. Only for bundles known to be sound. */
inline juce::PluginDescription describeVst3 (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

/** What the completion of a plug-in load reported, if it has run. */
struct LoadOutcome
{
    bool completed = false;
    bool loaded = false;
    juce::String error;
};

/** Loads a plug-in through the engine's asynchronous path and runs the message loop until
    its completion has run or the time is up. */
inline LoadOutcome loadAndWait (RackEngine& engine, const RackEngine::Rack& rack, int slotIndex,
                                const juce::PluginDescription& description, int timeoutMs = 20000)
{
    // Shared with the completion, which may still arrive after a timeout.
    auto outcome = std::make_shared<LoadOutcome>();

    engine.loadPlugin (rack, slotIndex, description, [outcome] (bool loaded, const juce::String& error)
    {
        outcome->completed = true;
        outcome->loaded = loaded;
        outcome->error = error;
    });

    pumpUntil ([&] { return outcome->completed; }, timeoutMs);
    return *outcome;
}

/** A running device for a harness: a thread that calls the engine's audio callback back to
    back with the harness's input signal until it is destroyed, while the message thread
    loads and removes plug-ins. While it runs, only it touches the harness's output buffer;
    the output of the latest callback can be taken from any thread. */
class RunningDevice
{
public:
    explicit RunningDevice (EngineHarness& h, int samplesPerCallback = 512)
        : harness (h), numSamples (samplesPerCallback), latest (h.outputs.getNumChannels(), samplesPerCallback)
    {
        latest.clear();
        thread = std::thread ([this] { run(); });
    }

    ~RunningDevice()
    {
        running = false;
        thread.join();
    }

    int callbacks() const noexcept     { return numCallbacks.load(); }

    /** Waits, without running the message loop, until this many more callbacks have run. */
    void waitForCallbacks (int count) const
    {
        const auto target = callbacks() + count;

        while (callbacks() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    /** A copy of the output of the latest callback. */
    juce::AudioBuffer<float> latestOutput() const
    {
        const std::lock_guard<std::mutex> sl (latestLock);
        return latest;
    }

private:
    void run()
    {
        while (running)
        {
            harness.process (numSamples);

            {
                const std::lock_guard<std::mutex> sl (latestLock);

                for (int ch = 0; ch < latest.getNumChannels(); ++ch)
                    latest.copyFrom (ch, 0, harness.outputs, ch, 0, numSamples);
            }

            ++numCallbacks;

            // A breath between callbacks, as a device leaves between its periods.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    EngineHarness& harness;
    const int numSamples;
    mutable std::mutex latestLock;
    juce::AudioBuffer<float> latest;
    std::atomic<bool> running { true };
    std::atomic<int> numCallbacks { 0 };
    std::thread thread;
};

} // namespace orvo::test
