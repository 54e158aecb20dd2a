// The test plug-ins of tests/plugins/ as the framework's VST3 host sees them: scanned and
// instantiated in this process, with the properties that the other tests rely on. The broken
// modules are only inspected on disk and opened, never asked for their factory: that would
// take the runner down.

#include "plugins/TestPlugins.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tp = orvo::test::plugins;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr float inputLevel = 0.5f;

std::unique_ptr<juce::AudioPluginInstance> load (const char* name)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (orvo::test::scan (name), sampleRate, blockSize, error);

    if (instance == nullptr)
        throw std::runtime_error ("loading " + std::string (name) + " failed: " + error.toStdString());

    return instance;
}

/** Fills every channel with inputLevel, processes one block and returns the buffer. */
juce::AudioBuffer<float> processOneBlock (juce::AudioPluginInstance& instance)
{
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), inputLevel, blockSize);

    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    return buffer;
}

/** Whether every sample of the first channels channels of buffer is value. */
testing::AssertionResult allSamplesAre (const juce::AudioBuffer<float>& buffer, int channels, float value)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! juce::approximatelyEqual (buffer.getSample (ch, i), value))
                return testing::AssertionFailure() << "channel " << ch << " sample " << i << " is "
                                                   << buffer.getSample (ch, i) << ", not " << value;

    return testing::AssertionSuccess();
}

enum class Editor { yes, no, throws };

struct Expected
{
    const char* name;
    const char* manufacturer;
    int scannedIns;             // the description's input channels: all buses active by default
    int inputBuses;
    int mainIns;
    int mainOuts;
    int latency;                // once prepared
    Editor editor;
    float output;               // every output sample for an input of inputLevel
    std::array<bool, 3> tries;  // which of the host's layouts it accepts (see layoutTries)
};

void PrintTo (const Expected& e, std::ostream* os)  { *os << e.name; }

/** The layouts a host tries on the main buses, in order: stereo in and out, mono in and stereo
    out, mono in and out (a plug-in without an input bus keeps none). */
const std::array<std::pair<juce::AudioChannelSet, juce::AudioChannelSet>, 3> layoutTries {{
    { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
    { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
    { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() } }};

constexpr std::array<bool, 3> stereoOnly { true, false, false };

// Columns in the order of Expected.
const Expected expectations[] = {
    { tp::gain,      tp::manufacturer,     2, 1, 2, 2, 0,                  Editor::yes,    inputLevel,         stereoOnly },
    { tp::latency,   tp::manufacturer,     2, 1, 2, 2, tp::latencySamples, Editor::yes,    inputLevel,         stereoOnly },
    { tp::mono,      tp::manufacturer,     1, 1, 1, 1, 0,                  Editor::yes,    inputLevel,         { false, false, true } },
    { tp::sideChain, tp::manufacturer,     4, 2, 2, 2, 0,                  Editor::yes,    inputLevel,         stereoOnly },
    { tp::generator, tp::manufacturer,     0, 0, 0, 2, 0,                  Editor::yes,    tp::generatorLevel, { true, true, false } },
    { tp::pass,      tp::passManufacturer, 2, 1, 2, 2, 0,                  Editor::yes,    inputLevel,         stereoOnly },
    { tp::noEditor,  tp::manufacturer,     2, 1, 2, 2, 0,                  Editor::no,     inputLevel,         stereoOnly },
    { tp::thrower,   tp::manufacturer,     2, 1, 2, 2, 0,                  Editor::throws, inputLevel,         stereoOnly },
    { tp::counter,   tp::manufacturer,     2, 1, 2, 2, 0,                  Editor::yes,    inputLevel,         stereoOnly },
};

class TestPluginBinaries : public testing::TestWithParam<Expected> {};
} // namespace

//==============================================================================
TEST_P (TestPluginBinaries, ScanLoadAndProcessAsDescribed)
{
    const auto& expected = GetParam();

    const auto description = orvo::test::scan (expected.name);
    EXPECT_EQ (description.name, expected.name);
    EXPECT_EQ (description.manufacturerName, expected.manufacturer);
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.fileOrIdentifier, tp::bundle (expected.name).getFullPathName());
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, expected.scannedIns);
    EXPECT_EQ (description.numOutputChannels, expected.mainOuts);

    const auto instance = load (expected.name);
    EXPECT_EQ (instance->getName(), expected.name);
    ASSERT_EQ (instance->getBusCount (true), expected.inputBuses);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getMainBusNumInputChannels(), expected.mainIns);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), expected.mainOuts);

    switch (expected.editor)
    {
        case Editor::yes:    EXPECT_TRUE (instance->hasEditor()); break;
        case Editor::no:     EXPECT_FALSE (instance->hasEditor()); break;
        case Editor::throws: EXPECT_THROW (instance->hasEditor(), std::runtime_error); break;
    }

    instance->setNonRealtime (false);
    instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (instance->getLatencySamples(), expected.latency);
    EXPECT_TRUE (allSamplesAre (processOneBlock (*instance), expected.mainOuts, expected.output));
    instance->releaseResources();
}

TEST_P (TestPluginBinaries, AcceptOnlyTheirOwnMainLayouts)
{
    const auto& expected = GetParam();
    const auto instance = load (expected.name);

    // Asked while not prepared: once prepared, the framework's VST3 host accepts any layout
    // that VST3 can express without asking the plug-in. Side-chain and auxiliary buses off
    // first, as a host that only feeds the main buses sets them.
    auto layout = instance->getBusesLayout();

    for (int bus = 1; bus < layout.inputBuses.size(); ++bus)
        layout.inputBuses.getReference (bus) = juce::AudioChannelSet::disabled();

    ASSERT_TRUE (instance->setBusesLayout (layout));

    for (size_t i = 0; i < layoutTries.size(); ++i)
    {
        auto tried = instance->getBusesLayout();

        if (! tried.inputBuses.isEmpty())
            tried.inputBuses.getReference (0) = layoutTries[i].first;

        tried.outputBuses.getReference (0) = layoutTries[i].second;
        EXPECT_EQ (instance->checkBusesLayoutSupported (tried), expected.tries[i]) << "layout try " << i + 1;
    }

    if (expected.inputBuses > 1)
    {
        EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());
        EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P (AllWorking, TestPluginBinaries, testing::ValuesIn (expectations),
                          [] (const testing::TestParamInfo<Expected>& test)
                          {
                              return juce::String (test.param.name).removeCharacters (" ").toStdString();
                          });

//==============================================================================
TEST (TestPluginBinariesGain, ParameterDrivesTheAudioAndStateCarriesItToAnotherInstance)
{
    constexpr float newGain = 0.25f;

    const auto first = load (tp::gain);
    auto* gain = first->getParameters()[0];
    ASSERT_EQ (gain->getName (32), "Gain");
    EXPECT_FLOAT_EQ (gain->getValue(), 1.0f);

    gain->setValue (newGain);
    first->prepareToPlay (sampleRate, blockSize);
    EXPECT_TRUE (allSamplesAre (processOneBlock (*first), 2, inputLevel * newGain));

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    const auto second = load (tp::gain);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (second->getParameters()[0]->getValue(), newGain);

    second->prepareToPlay (sampleRate, blockSize);
    EXPECT_TRUE (allSamplesAre (processOneBlock (*second), 2, inputLevel * newGain));
}

TEST (TestPluginBinariesThrower, ThrowsFromCreateEditorAndSetState)
{
    const auto instance = load (tp::thrower);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_THROW (instance->setStateInformation (state.getData(), (int) state.getSize()), std::runtime_error);

    EXPECT_THROW (instance->createEditorIfNeeded(), std::runtime_error);
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

TEST (TestPluginBinariesCounter, StateIsTheNumberOfBlocksProcessedSinceCreation)
{
    const auto blocksIn = [] (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        return orvo::test::countedBlocks (state);
    };

    const auto first = load (tp::counter);
    first->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (blocksIn (*first), 0);

    for (int i = 0; i < 3; ++i)
        processOneBlock (*first);

    EXPECT_EQ (blocksIn (*first), 3);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    const auto second = load (tp::counter);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (blocksIn (*second), 0) << "a restored counter starts from zero";
}

TEST (TestPluginBinariesBroken, AreBundlesThatExportTheVst3EntryPoints)
{
    juce::VST3PluginFormat format;
    const auto found = format.searchPathsForPlugins (juce::FileSearchPath (tp::vst3Folder().getFullPathName()), true, false);
    // Besides the working plug-ins above: the three broken modules and the two crashers,
    // which only the end-to-end tests run (their crash would end the test runner).
    EXPECT_EQ (found.size(), (int) std::size (expectations) + 3 + 2);

    for (const auto* name : { tp::processCrasher, tp::editorCrasher })
        EXPECT_TRUE (found.contains (tp::bundle (name).getFullPathName())) << name;

    for (const auto* name : { tp::crashOnScan, tp::hangOnScan, tp::exitOnScan })
    {
        const auto bundle = tp::bundle (name);
        EXPECT_TRUE (found.contains (bundle.getFullPathName())) << name;

        // Opening runs no code of these modules; only asking for the factory would.
        juce::DynamicLibrary library;
        ASSERT_TRUE (library.open (tp::binaryOf (bundle).getFullPathName())) << name;

        for (const auto* entry : { "ModuleEntry", "ModuleExit", "GetPluginFactory" })
            EXPECT_NE (library.getFunction (entry), nullptr) << name << " " << entry;
    }
}
