// The engine following its device: a start takes the device's active channels, rate and
// block size into the racks, the plug-ins, the LTC decoder and the workers; a stop releases
// the plug-ins.

#include "plugins/TestPlugins.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
/** A device that only reports its settings: eight channels each way, of which the given
    ones are active. The engine is started and stopped by hand, as the device manager would. */
class FakeDevice : public juce::AudioIODevice
{
public:
    // The settings are const members, so one device reports the same values for its whole life. A
    // start with other settings takes another FakeDevice.
    FakeDevice (double rate, int bufferSize, juce::BigInteger activeIns, juce::BigInteger activeOuts)
        : juce::AudioIODevice ("Fake", "Fake"), sampleRate (rate), blockSize (bufferSize),
          activeInputs (activeIns), activeOutputs (activeOuts)
    {
    }

    juce::StringArray getOutputChannelNames() override          { return channelNames(); }
    juce::StringArray getInputChannelNames() override           { return channelNames(); }
    juce::Array<double> getAvailableSampleRates() override      { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override         { return { blockSize }; }
    int getDefaultBufferSize() override                         { return blockSize; }
    // In JUCE an empty string from open() means that there was no error.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override                                       {}
    bool isOpen() override                                      { return true; }
    // The callback is neither kept nor called, so no audio thread runs: the engine is driven from
    // the test's own thread alone.
    void start (juce::AudioIODeviceCallback*) override          {}
    void stop() override                                        {}
    bool isPlaying() override                                   { return true; }
    juce::String getLastError() override                        { return {}; }
    int getCurrentBufferSizeSamples() override                  { return blockSize; }
    double getCurrentSampleRate() override                      { return sampleRate; }
    int getCurrentBitDepth() override                           { return 32; }
    juce::BigInteger getActiveOutputChannels() const override   { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override    { return activeInputs; }
    int getOutputLatencyInSamples() override                    { return 0; }
    int getInputLatencyInSamples() override                     { return 0; }

private:
    // Names count from 1 and mask bits from 0: bit 0 is "Channel 1" and bit 7 is "Channel 8", the
    // highest bit a mask can use here.
    static juce::StringArray channelNames()
    {
        juce::StringArray names;

        for (int i = 1; i <= 8; ++i)
            names.add ("Channel " + juce::String (i));

        return names;
    }

    const double sampleRate;
    const int blockSize;
    const juce::BigInteger activeInputs, activeOutputs;
};

// Sets one bit per index: { 0, 1, 4, 5 } becomes binary 110011, four active channels although the
// highest index is 5. An index given twice counts once.
juce::BigInteger channels (std::initializer_list<int> indices)
{
    juce::BigInteger mask;

    for (auto index : indices)
        mask.setBit (index);

    return mask;
}

/** Leaves the LTC decoder in the middle of a frame, as running timecode would. */
void disturb (orvo::timecode::LtcDecoder& ltc)
{
    // Each field gets a value other than the zero or false expected after a start, so a field that
    // the start leaves alone fails its check below.
    ltc.envelope = 0.5;
    ltc.level = ltc.halfBit = true;
    ltc.sinceEdge = 17;
    ltc.bits = 0xfeedULL;
    ltc.sync = 0x3ffc;
    ltc.bitCount = 41;
}
} // namespace

TEST (DeviceStartStop, StartsFollowTheDeviceAndStopsReleaseThePlugins)
{
    EngineHarness harness (2, 2, 512);
    auto& engine = harness.engine;
    // JUCE creates plug-ins through the formats registered with it, so VST3 has to be added before
    // the load below.
    harness.formats.addFormat (new juce::VST3PluginFormat());

    auto& first = harness.addRack (0, 0);
    auto& second = harness.addRack (1, 0);
    auto& processor = harness.install (first, 0, std::make_unique<TestProcessor>());
    // This one sits in another rack and a later slot, with other constructor arguments, so a start
    // that reached only the first rack or the first slot would fail.
    auto& wideProcessor = harness.install (second, 3, std::make_unique<TestProcessor> (4, 4));

    const auto gain = orvo::test::describeVst3 (orvo::test::plugins::bundle (orvo::test::plugins::gain));
    ASSERT_EQ (gain.name, orvo::test::plugins::gain);
    // An ASSERT rather than an EXPECT, as the next line dereferences the instance and must not run
    // after a failed load.
    ASSERT_TRUE (orvo::test::loadAndWait (engine, second, 0, gain).loaded);
    auto& plugin = *second.slots[0]->instance;

    struct Start
    {
        double sampleRate;
        int blockSize;
        juce::BigInteger activeInputs, activeOutputs;
        // The number of set bits in each mask, written out by hand so that the engine's own count
        // is compared with an independent one.
        int numInputs, numOutputs;
        juce::String prepared;
    };

    // The masks have gaps on purpose. In the second start only input 3 is active, so the engine
    // has to report 1 input; counting up to the highest set bit would give 4. Rate, block size and
    // channel counts all differ between the two starts, so values left over from the first would
    // show in the second.
    const Start starts[] = {
        { 44100.0, 128, channels ({ 0, 1, 4, 5 }), channels ({ 0, 1, 2, 3, 6, 7 }), 4, 6, "prepare 44100 128" },
        { 96000.0, 64, channels ({ 3 }), channels ({ 6, 7 }), 1, 2, "prepare 96000 64" },
    };

    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.prepared);
        FakeDevice device (start.sampleRate, start.blockSize, start.activeInputs, start.activeOutputs);
        // On the second pass the lists still hold the entries of the first, and the comparisons
        // below are with the whole list.
        processor.lifecycle.clear();
        wideProcessor.lifecycle.clear();
        disturb (engine.getTimecodeReader().ltc);
        // Taken before the start, because the check is relative: each start raises the generation
        // by exactly one.
        const auto generation = engine.getWorkgroupGeneration();

        engine.audioDeviceAboutToStart (&device);

        EXPECT_EQ (engine.getNumInputs(), start.numInputs);
        EXPECT_EQ (engine.getNumOutputs(), start.numOutputs);
        EXPECT_EQ (engine.getSampleRate(), start.sampleRate);
        EXPECT_EQ (engine.getBlockSize(), start.blockSize);
        EXPECT_EQ (engine.getWorkgroupGeneration(), generation + 1);

        for (auto* rack : engine.getRacks())
        {
            // The channel count of a rack's buffer is fixed, whatever the device has active; only
            // its length follows the block size.
            EXPECT_EQ (rack->buffer.getNumChannels(), RackEngine::rackChannels);
            EXPECT_EQ (rack->buffer.getNumSamples(), start.blockSize);
        }

        for (auto* p : { &processor, &wideProcessor })
        {
            // A start releases before it prepares, also on the second pass, where the stop before
            // it has already released the plug-ins.
            EXPECT_EQ (p->lifecycle, juce::StringArray ("release", start.prepared));
            EXPECT_EQ (p->getSampleRate(), start.sampleRate);
            EXPECT_EQ (p->getBlockSize(), start.blockSize);
        }

        // The real plug-in keeps no lifecycle list, so its rate and block size are what shows that
        // the start reached it.
        EXPECT_EQ (plugin.getSampleRate(), start.sampleRate);
        EXPECT_EQ (plugin.getBlockSize(), start.blockSize);

        const auto& ltc = engine.getTimecodeReader().ltc;
        EXPECT_EQ (ltc.sampleRate, start.sampleRate);
        // The bit length goes back to a starting value that depends on the rate alone: 22.05
        // samples at 44100 Hz, 48 at 96000 Hz.
        EXPECT_DOUBLE_EQ (ltc.bitPeriod, start.sampleRate / 2000.0);
        EXPECT_EQ (ltc.envelope, 0.0);
        EXPECT_FALSE (ltc.level || ltc.halfBit);
        EXPECT_EQ (ltc.sinceEdge, 0);
        EXPECT_EQ (ltc.bits, 0u);
        EXPECT_EQ (ltc.sync, 0);
        EXPECT_EQ (ltc.bitCount, 0);

        // A device buffer as long as the new block is one chunk of it.
        harness.process (start.blockSize);
        EXPECT_EQ (processor.lastBlockSize.load(), start.blockSize);

        engine.audioDeviceStopped();

        // The stop adds a single "release". The block processed in between has added nothing, so
        // the processor was not prepared again on the way.
        EXPECT_EQ (processor.lifecycle, juce::StringArray ("release", start.prepared, "release"));
        EXPECT_EQ (wideProcessor.lifecycle, processor.lifecycle);
    }
}
