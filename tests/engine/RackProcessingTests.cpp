// Rack processing through the device callback: input routing, the slot chain, gain, mute,
// solo, mute-all, mixing into the outputs, chunking and metering.

#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;
using orvo::test::testSignal;

namespace
{
// Describes one plug-in as plain data, so a test case can state a chain in one expression. build()
// later turns each setup into a TestProcessor and a slot bypass flag. The first four members can
// be filled by position, as generator() does, so their order matters.
struct PluginSetup
{
    int ins = 2;
    int outs = 2;
    float gain = 1.0f;
    float offset = 0.0f;
    bool bypass = false;

    // Returns a changed copy and leaves the original alone, so calls can be chained:
    // plugin().withGain (0.25f).bypassed() keeps the gain and adds the bypass.
    PluginSetup withGain (float g) const      { auto p = *this; p.gain = g; return p; }
    PluginSetup bypassed() const              { auto p = *this; p.bypass = true; return p; }
};

PluginSetup plugin (int ins = 2, int outs = 2)  { return { ins, outs }; }
// A gain of 1 leaves any input as it is and the offset adds a constant, so the plug-in gives out
// the offset even when its input is silent.
PluginSetup generator (float offset)            { return { 2, 2, 1.0f, offset }; }

// Describes one rack in the same copying style. An input is either a single device channel or,
// from firstInputPair on, a stereo pair; an output is the index of a pair, so output 1 means
// device outputs 2 and 3.
struct RackSetup
{
    int input = 0;
    int output = 0;
    float gainDb = 0.0f;
    bool mute = false;
    bool solo = false;
    std::vector<PluginSetup> plugins;

    RackSetup fader (float db) const              { auto r = *this; r.gainDb = db; return r; }
    RackSetup muted() const                       { auto r = *this; r.mute = true; return r; }
    RackSetup soloed() const                      { auto r = *this; r.solo = true; return r; }
    // Appends, so the order of the with() calls is the order of the slots.
    RackSetup with (PluginSetup p) const          { auto r = *this; r.plugins.push_back (p); return r; }
};

RackSetup rack (int input, int output)
{
    RackSetup setup;
    setup.input = input;
    setup.output = output;
    return setup;
}

constexpr int pair1 = RackEngine::firstInputPair;
constexpr int pair2 = RackEngine::firstInputPair + 1;

// Creates the racks in list order and fills their slots from 0 upwards. Call it before the first
// callback: the fader, mute and solo values set here are then the targets of the first ramp.
void build (EngineHarness& harness, const std::vector<RackSetup>& racks)
{
    for (const auto& setup : racks)
    {
        auto& rack = harness.addRack (setup.input, setup.output);
        rack.gainDb = setup.gainDb;
        rack.mute = setup.mute;
        rack.solo = setup.solo;

        for (size_t i = 0; i < setup.plugins.size(); ++i)
        {
            const auto& p = setup.plugins[i];
            auto processor = std::make_unique<TestProcessor> (p.ins, p.outs);
            processor->gain = p.gain;
            processor->offset = p.offset;
            // The processor is moved away here, so its gain and offset have to be set before this
            // line. Bypass is a property of the slot rather than of the processor and is set
            // through the rack.
            harness.install (rack, (int) i, std::move (processor));
            rack.slots[i]->bypass = p.bypass;
        }
    }
}

/** One row per device output: the weight of each device input in it, then a constant. */
using Mix = std::vector<std::vector<double>>;

// Recomputes each expected sample from testSignal and compares it with the outputs of the latest
// callback. The inputs must therefore still hold the test signal, and expected needs a row for
// each device output with one column per input plus one for the constant. With two inputs, { 0.5,
// 0.5, 0 } means the average of both, and { 0, 0, 0.25 } a steady 0.25.
testing::AssertionResult outputsMatch (const EngineHarness& harness, const Mix& expected, int numSamples)
{
    const auto numInputs = harness.inputs.getNumChannels();

    for (int out = 0; out < harness.outputs.getNumChannels(); ++out)
    {
        // Starts from the constant in the last column, the one after the input weights.
        const auto& row = expected[(size_t) out];

        for (int i = 0; i < numSamples; ++i)
        {
            auto wanted = row[(size_t) numInputs];

            for (int in = 0; in < numInputs; ++in)
                wanted += row[(size_t) in] * testSignal (in, i);

            // The tolerance grows with the expected value: 0.5 may be off by about 5e-6, while
            // expected silence may be off by only 1e-9. That small absolute part keeps a signal at
            // -79.9 dB, a gain near 1e-4, distinguishable from silence.
            const auto actual = harness.outputs.getSample (out, i);

            // Written so that a NaN or an infinity in the output fails.
            if (! (std::abs (actual - wanted) <= 1.0e-5 * std::abs (wanted) + 1.0e-9))
                return testing::AssertionFailure() << "output " << out << " sample " << i
                                                   << ": " << actual << ", expected " << wanted;
        }
    }

    return testing::AssertionSuccess();
}

// About 1.01e-4, the gain just above the point where the fader counts as silent.
const double minus79_9dB = std::pow (10.0, -79.9 / 20.0);
const double topOfTheFader = std::pow (10.0, RackEngine::highestGainDb / 20.0);

// Choices no view offers, as a file or a remote could store them: twice the pair number
// overflows an int.
constexpr int hugeInputPair = 2000000000;
// Doubled, this is 3000000000; wrapped to 32 bits it would be negative and slip past a check that
// looks only at the upper bound.
constexpr int hugeOutputPair = 1500000000;
// Even adding 1 to this overflows, so it also covers range checks that compute the next pair or
// the right-hand channel.
constexpr int largestChoice = std::numeric_limits<int>::max();

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores. muteAll comes last so that cases which don't need it
// can leave it out.
struct ProcessingCase
{
    const char* name;
    int deviceInputs;
    int deviceOutputs;
    std::vector<RackSetup> racks;
    Mix expected;
    bool muteAll = false;
};

class RackProcessing : public testing::TestWithParam<ProcessingCase> {};
} // namespace

TEST_P (RackProcessing, MixesTheRacksIntoTheOutputs)
{
    const auto& test = GetParam();
    EngineHarness harness (test.deviceInputs, test.deviceOutputs);
    build (harness, test.racks);
    harness.engine.setMuteAll (test.muteAll);

    // The first callback ramps from the initial gain of 1 to each rack's gain.
    harness.process (256);
    // Only this second callback is compared, when the gain has settled and the weights in the
    // table hold for every sample.
    harness.process (256);

    EXPECT_TRUE (outputsMatch (harness, test.expected, 256));
}

INSTANTIATE_TEST_SUITE_P (RackEngine, RackProcessing, testing::Values (
    ProcessingCase { "MonoInputFeedsBothSides", 2, 2, { rack (1, 0) },
                     { { 0, 1, 0 }, { 0, 1, 0 } } },
    ProcessingCase { "StereoPairKeepsItsSides", 4, 2, { rack (pair2, 0) },
                     { { 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0 } } },
    ProcessingCase { "StereoPairWithoutItsRightInputHasASilentRight", 3, 2, { rack (pair2, 0) },
                     { { 0, 0, 1, 0 }, { 0, 0, 0, 0 } } },
    ProcessingCase { "NoInputIsSilent", 2, 2, { rack (RackEngine::noInput, 0) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "InputTheDeviceNoLongerHasIsSilent", 2, 2, { rack (2, 0) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "PluginsRunWithoutInput", 2, 2, { rack (2, 0).with (generator (0.25f)) },
                     { { 0, 0, 0.25 }, { 0, 0, 0.25 } } },
    ProcessingCase { "SecondOutputPair", 2, 4, { rack (pair1, 1) },
                     { { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } } },
    ProcessingCase { "OutputPairBeyondTheDeviceIsDropped", 2, 2, { rack (pair1, 1) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "LoneLastOutputGetsTheRackFoldedToMono", 2, 3, { rack (pair1, 1) },
                     { { 0, 0, 0 }, { 0, 0, 0 }, { 0.5, 0.5, 0 } } },
    ProcessingCase { "NoOutputIsNotHeard", 2, 2, { rack (pair1, RackEngine::noOutput) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "HugeInputPairIsSilent", 2, 2, { rack (hugeInputPair, 0) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "HugeOutputPairIsDropped", 2, 4, { rack (pair1, hugeOutputPair), rack (0, 1) },
                     { { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 } } },
    ProcessingCase { "LargestOutputChoiceIsDroppedEvenWithALoneLastOutput", 2, 3, { rack (pair1, largestChoice) },
                     { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "RacksOnOnePairAreSummed", 2, 2, { rack (0, 0), rack (pair1, 0) },
                     { { 2, 0, 0 }, { 1, 1, 0 } } },
    ProcessingCase { "MuteSilencesOnlyItsRack", 2, 2, { rack (0, 0).muted(), rack (1, 0) },
                     { { 0, 1, 0 }, { 0, 1, 0 } } },
    ProcessingCase { "MuteWinsOverSoloAndSoloSilencesTheOthers", 2, 2, { rack (0, 0).muted().soloed(), rack (1, 0) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "EverySoloedRackIsHeard", 3, 2, { rack (0, 0).soloed(), rack (1, 0).soloed(), rack (2, 0) },
                     { { 1, 1, 0, 0 }, { 1, 1, 0, 0 } } },
    ProcessingCase { "MuteAllWinsOverSolo", 2, 2, { rack (0, 0).soloed() },
                     { { 0, 0, 0 }, { 0, 0, 0 } }, true },
    ProcessingCase { "FaderAtMinus80dBIsSilent", 2, 2, { rack (0, 0).fader (-80.0f) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "FaderJustAboveMinus80dBStillPasses", 2, 2, { rack (0, 0).fader (-79.9f) },
                     { { minus79_9dB, 0, 0 }, { minus79_9dB, 0, 0 } } },
    ProcessingCase { "FaderAtItsTopPasses", 2, 2, { rack (0, 0).fader (RackEngine::highestGainDb) },
                     { { topOfTheFader, 0, 0 }, { topOfTheFader, 0, 0 } } },
    ProcessingCase { "HugeFaderIsHeldAtTheTop", 2, 2, { rack (0, 0).fader (1000.0f) },
                     { { topOfTheFader, 0, 0 }, { topOfTheFader, 0, 0 } } },
    ProcessingCase { "InfiniteFaderIsHeldAtTheTop", 2, 2, { rack (0, 0).fader (std::numeric_limits<float>::infinity()) },
                     { { topOfTheFader, 0, 0 }, { topOfTheFader, 0, 0 } } },
    ProcessingCase { "NotANumberFaderIsSilent", 2, 2, { rack (0, 0).fader (std::numeric_limits<float>::quiet_NaN()) },
                     { { 0, 0, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "MonoInPluginGetsTheAverageAndASilentSecondChannel", 2, 2, { rack (pair1, 0).with (plugin (1, 2)) },
                     { { 0.5, 0.5, 0 }, { 0, 0, 0 } } },
    ProcessingCase { "MonoOutPluginIsCopiedToBothSides", 2, 2, { rack (pair1, 0).with (plugin (2, 1).withGain (0.5f)) },
                     { { 0.5, 0, 0 }, { 0.5, 0, 0 } } },
    ProcessingCase { "BypassedSlotIsSkipped", 2, 2,
                     { rack (0, 0).with (plugin().withGain (0.5f)).with (plugin().withGain (0.25f).bypassed()) },
                     { { 0.5, 0, 0 }, { 0.5, 0, 0 } } }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST (RackEngineCallback, LongBlocksAreSplitIntoChunksAndShortOnesAreOneChunk)
{
    struct Case { int numSamples, chunks, chunkSize; };

    for (const auto& test : { Case { 1024, 2, 512 }, Case { 100, 1, 100 } })
    {
        SCOPED_TRACE (test.numSamples);
        // The third argument is the chunk limit: 1024 samples make two chunks of 512, while 100
        // samples fit into one chunk of 100.
        EngineHarness harness (2, 2, 512);
        auto& processor = harness.install (harness.addRack (pair1, 0), 0, std::make_unique<TestProcessor>());

        // One callback is enough here, because the fader is at 0 dB and the ramp from 1 to 1
        // changes nothing.
        harness.process (test.numSamples);

        EXPECT_EQ (processor.blocksProcessed.load(), test.chunks);
        EXPECT_EQ (processor.lastBlockSize.load(), test.chunkSize);
        EXPECT_TRUE (outputsMatch (harness, { { 1, 0, 0 }, { 0, 1, 0 } }, test.numSamples));
    }
}

namespace
{
/** A four-channel plug-in that notes the loudest sample it is handed in channels 2 and 3,
    passes its first two channels and leaves garbage in the other two. */
class ExtraChannelProbe : public TestProcessor
{
public:
    ExtraChannelProbe() : TestProcessor (4, 4) {}

    // Starts at zero and can only rise, so one stale sample in any chunk stays visible until the
    // end of the test.
    float loudestExtraInput = 0.0f;   // audio thread; read after the callbacks

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Measures before it overwrites; the other way round the probe would report its own 7.0.
        for (int ch = 2; ch < 4; ++ch)
        {
            loudestExtraInput = juce::jmax (loudestExtraInput, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 7.0f, buffer.getNumSamples());
        }

        // The base class does the ordinary processing and keeps the block count that the test
        // reads.
        TestProcessor::processBlock (buffer, midi);
    }

    using TestProcessor::processBlock;
};
} // namespace

TEST (RackEngineCallback, FourChannelPluginsNeverSeeStaleDataInTheirExtraChannels)
{
    EngineHarness harness (2, 2, 256);
    auto& rack = harness.addRack (pair1, 0);
    auto first = std::make_unique<ExtraChannelProbe>();
    auto second = std::make_unique<ExtraChannelProbe>();
    // Plain pointers taken before the moves below, which leave first and second empty. They are
    // used only while the harness is alive.
    const std::array<ExtraChannelProbe*, 2> probes { first.get(), second.get() };
    harness.install (rack, 0, std::move (first));
    harness.install (rack, 1, std::move (second));

    // Four chunks per callback: each probe's garbage from one chunk is there at the next,
    // and the first probe's is there for the second within a chunk, unless cleared.
    for (int callback = 0; callback < 3; ++callback)
        harness.process (1024);

    for (auto* probe : probes)
    {
        // Three callbacks of 1024 samples in chunks of 256 make 3 x 4 = 12 blocks. Without this
        // check a probe that never ran would pass the next one.
        EXPECT_EQ (probe->blocksProcessed.load(), 12);
        EXPECT_EQ (probe->loudestExtraInput, 0.0f);
    }

    EXPECT_TRUE (outputsMatch (harness, { { 1, 0, 0 }, { 0, 1, 0 } }, 1024));
}

TEST (RackEngineCallback, FaderChangeRampsLinearlyAcrossTheNextChunk)
{
    EngineHarness harness (1, 2, 512);
    // With a constant input of 1, each output sample equals the gain applied to it, so the ramp
    // can be read straight from the output. The test signal is gone after this, so outputsMatch
    // can't be used here.
    juce::FloatVectorOperations::fill (harness.inputs.getWritePointer (0), 1.0f, EngineHarness::maxSamples);
    auto& rack = harness.addRack (0, 0);

    // Settles the gain at 1, the starting point of the ramp under test.
    harness.process (512);
    rack.gainDb = -6.0f;
    harness.process (512);

    const auto* out = harness.outputs.getReadPointer (0);
    const auto step = out[1] - out[0];

    EXPECT_FLOAT_EQ (out[0], 1.0f);
    // -6 dB is a gain of 0.501187. A ramp that moves by 1/512 of the way per sample stops one step
    // short at about 0.5022, and the tolerance admits that as well as a ramp that lands on the
    // target.
    EXPECT_NEAR (out[511], 0.501f, 0.002f);
    EXPECT_LT (step, 0.0f);

    // The step is about -0.00097, so a tolerance of 1e-6 catches a curve or a jump anywhere in the
    // chunk.
    for (int i = 1; i < 512; ++i)
        ASSERT_NEAR (out[i] - out[i - 1], step, 1.0e-6f) << "sample " << i;

    // The ramp must be over after one chunk: this whole block has to sit at the new gain.
    harness.process (512);

    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (out[i], 0.501187f, 1.0e-6f) << "sample " << i;
}

TEST (RackEngineCallback, InputMeterIsTakenBeforeMuteAndOutputMeterAfter)
{
    EngineHarness harness;
    auto& rack = harness.addRack (pair1, 0);
    rack.mute = true;

    harness.process (256);  // ramps down to the mute
    // Clears the peaks left by the ramp, which was still audible at its start and would otherwise
    // show up in the output meter.
    rack.inPeak.exchange (0.0f);
    rack.outPeak.exchange (0.0f);
    harness.process (256);

    // The test signal is at its largest in the last sample of input 1, so that sample is the peak
    // of the pair.
    EXPECT_FLOAT_EQ (rack.inPeak.exchange (0.0f), testSignal (1, 255));
    EXPECT_EQ (rack.outPeak.exchange (0.0f), 0.0f);

    rack.mute = false;
    rack.gainDb = -6.0f;
    // This callback ramps up from silence and never exceeds the new gain, so its peak needs no
    // clearing before the second one.
    harness.process (256);
    harness.process (256);

    EXPECT_FLOAT_EQ (rack.inPeak.exchange (0.0f), testSignal (1, 255));
    EXPECT_NEAR (rack.outPeak.exchange (0.0f), 0.501187f * testSignal (1, 255), 1.0e-6f);
}

TEST (RackEngineCallback, EachRacksLoadFollowsTheWorkOfItsChainAndSkippedChunksAreNotTimed)
{
    for (const bool multicore : { true, false })
    {
        SCOPED_TRACE (multicore ? "multicore" : "single core");
        EngineHarness harness (2, 2, 256);
        harness.engine.setMulticore (multicore);
        // A rack without plug-ins still costs something to route and mix, so its load must end up
        // above zero but far below that of the busy one.
        auto& empty = harness.addRack (pair1, 0);
        auto& heavy = harness.addRack (pair1, 0);
        auto processor = std::make_unique<TestProcessor>();
        processor->burnPerSample = 2000;
        harness.install (heavy, 0, std::move (processor));

        // Nothing has been processed yet, so there is no measurement.
        EXPECT_EQ (harness.engine.getRackLoad (empty), 0.0f);
        EXPECT_EQ (harness.engine.getRackLoad (heavy), 0.0f);

        for (int i = 0; i < 10; ++i)
            harness.process (256);

        const auto emptyLoad = harness.engine.getRackLoad (empty);
        const auto heavyLoad = harness.engine.getRackLoad (heavy);
        EXPECT_GT (emptyLoad, 0.0f);
        EXPECT_GT (heavyLoad, 10.0f * emptyLoad);

        // A chunk the rack sits out (its slot lock held by another thread) says nothing
        // about its cost.
        juce::WaitableEvent held, release;
        // The lock has to be held by another thread, because a JUCE CriticalSection lets the
        // thread that owns it enter again and the callback would then process the rack as usual.
        std::thread installer ([&]
        {
            const juce::ScopedLock sl (heavy.lock);
            held.signal();
            release.wait();
        });

        // Waits until the lock is really taken. The callback must then return without waiting for
        // it, since release is signalled only afterwards; a blocking lock would hang the test
        // here.
        held.wait();
        harness.process (256);
        release.signal();
        // Joins before the events and the harness captured by reference go out of scope.
        installer.join();

        // Exact equality is intended: a skipped chunk must leave the figure untouched, not average
        // in a near-zero time.
        EXPECT_EQ (harness.engine.getRackLoad (heavy), heavyLoad);
    }
}

TEST (RackEngineCallback, MetersAreExactlyThePeaksOfWhatTheRackTookInAndGaveOut)
{
    struct Case { const char* name; RackSetup rack; };

    for (const auto& c : { Case { "mono input", rack (1, 0) },
                           Case { "mono input, faded", rack (1, 0).fader (-6.0f) },
                           Case { "pair, faded", rack (pair1, 0).fader (-7.5f) },
                           Case { "mono input into a mono-in plug-in", rack (0, 0).with (plugin (1, 2).withGain (0.5f)) },
                           Case { "pair into a mono-out plug-in", rack (pair1, 0).with (plugin (2, 1)).fader (3.0f) },
                           Case { "pair through a plug-in", rack (pair1, 0).with (plugin().withGain (-2.0f)) },
                           Case { "no input, a generator", rack (RackEngine::noInput, 0).with (generator (0.3f)) },
                           Case { "muted", rack (pair1, 0).muted() } })
    {
        SCOPED_TRACE (c.name);
        EngineHarness harness (2, 2, 256);
        build (harness, { c.rack });
        // Each case builds exactly one rack, so the first is the one under test.
        auto& built = *harness.engine.getRacks().getFirst();

        harness.process (256);   // ramps to the fader
        // The first chunk starts at gain 1 and can be louder than the settled level, as in the
        // faded and muted cases, so its peaks are dropped.
        built.inPeak.exchange (0.0f);
        built.outPeak.exchange (0.0f);
        harness.process (256);

        // One rack alone on the device's pair: the outputs are its buffer, to the bit.
        const auto outputPeak = juce::jmax (harness.outputs.getMagnitude (0, 0, 256), harness.outputs.getMagnitude (1, 0, 256));
        EXPECT_EQ (built.outPeak.load(), outputPeak);

        // The input meter is expected to show the device channels as they arrive, before any
        // plug-in or folding to mono. A generator without input therefore reads 0 here although
        // its output peak is not zero.
        const auto heard = [&] (int channel) { return harness.inputs.getMagnitude (channel, 0, 256); };
        // A pair reads the louder of its two sides, a single channel its own peak. Only pair1 is
        // recognised as a pair, so a case using another pair needs its own branch.
        const auto inputPeak = c.rack.input == pair1 ? juce::jmax (heard (0), heard (1))
                             : c.rack.input >= 0     ? heard (c.rack.input)
                                                     : 0.0f;
        EXPECT_EQ (built.inPeak.load(), inputPeak);
    }
}
