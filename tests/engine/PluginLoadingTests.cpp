// Loading the project's test plug-ins into racks while audio runs: bus configuration,
// latency, the signal through a loaded plug-in, replacement, and loads that outlive their
// rack or their engine.

#include "plugins/TestPlugins.h"
#include "support/EngineFixtures.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace plugins = orvo::test::plugins;
using orvo::test::EngineHarness;
using orvo::test::RunningDevice;

namespace
{
// load() and the test that destroys its engine compare the returned name with the one asked for,
// so a bundle that was not described properly shows up before any loading starts.
juce::PluginDescription describe (const char* name)
{
    return orvo::test::describeVst3 (plugins::bundle (name));
}

/** A running device on an engine that can create VST3 plug-ins; rack 0 takes input pair 1. */
class PluginLoadingTest : public testing::Test
{
protected:
    // The members are constructed before this body runs, so the device already exists when the
    // format is added; no plug-in is loaded until later.
    PluginLoadingTest()
    {
        harness.formats.addFormat (new juce::VST3PluginFormat());
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a bundle that was not
        // built is reported by name instead of as a failed load.
        for (auto* name : { plugins::gain, plugins::latency, plugins::mono, plugins::sideChain, plugins::generator,
                            plugins::pass, plugins::noEditor, plugins::thrower })
            ASSERT_TRUE (plugins::bundle (name).isDirectory()) << name << " has not been built";
    }

    /** Loads into a slot of a rack and expects success. */
    void load (RackEngine::Rack& target, int slotIndex, const char* name)
    {
        const auto description = describe (name);
        // A fatal assertion only leaves this function. Callers therefore wrap load() in
        // ASSERT_NO_FATAL_FAILURE, or they would go on to use an empty slot.
        ASSERT_EQ (description.name, name);

        const auto outcome = orvo::test::loadAndWait (harness.engine, target, slotIndex, description);
        ASSERT_TRUE (outcome.completed) << name;
        ASSERT_TRUE (outcome.loaded) << name << ": " << outcome.error;
    }

    /** The output of a callback that certainly ran after everything done so far. */
    juce::AudioBuffer<float> freshOutput()
    {
        // A callback may already be under way when the wait begins, so a single one could still
        // reflect the state before the latest change.
        device.waitForCallbacks (3);
        return device.latestOutput();
    }

    // The order matters: rack and device are both made from the harness, and the device, declared
    // last, is destroyed first, while the harness still exists.
    EngineHarness harness;
    RackEngine::Rack& rack = harness.addRack (RackEngine::firstInputPair, 0);
    RunningDevice device { harness };
};

/** The largest difference between the output's first pair and what a function of
    (channel, sample) expects. */
float distance (const juce::AudioBuffer<float>& output, const std::function<float (int, int)>& expected)
{
    // Taking the maximum over both channels means that one wrong sample on one side is enough to
    // fail a comparison.
    float largest = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (output.getSample (ch, i) - expected (ch, i)));

    return largest;
}

// The test signal depends only on channel and sample index, so the block of whichever callback was
// captured can be compared with it.
float dry (int channel, int sample)           { return orvo::test::testSignal (channel, sample); }
// The channel is ignored because a mono plug-in is heard equally on both sides: inputs of 0.4 and
// 0.2 give 0.3 on each.
float monoSum (int, int sample)               { return 0.5f * (dry (0, sample) + dry (1, sample)); }
float generated (int, int)                    { return plugins::generatorLevel; }

struct WidthCase
{
    const char* plugin;
    int mainIns, mainOuts;
    // A plain function pointer, so an expectation has to be a function or a lambda without
    // captures.
    float (*expectedOutput) (int channel, int sample);
};

class PluginBusWidths : public PluginLoadingTest,
                        public testing::WithParamInterface<WidthCase>
{
};
} // namespace

TEST_P (PluginBusWidths, MainBusesAreConfiguredForTheRackAndTheSignalFollows)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (load (rack, 0, c.plugin));

    // The slot can be dereferenced because load() has just succeeded.
    const auto& slot = *rack.slots[0];
    EXPECT_EQ (slot.description.name, c.plugin);
    EXPECT_FALSE (slot.bypass.load());
    EXPECT_EQ (slot.mainIns, c.mainIns);
    EXPECT_EQ (slot.mainOuts, c.mainOuts);

    EXPECT_LT (distance (freshOutput(), c.expectedOutput), 1.0e-5f);
}

// The widths count the main buses only, which is why the side-chain plug-in is listed with 2
// inputs. The latency plug-in is expected to give the dry signal sample for sample, with no shift.
INSTANTIATE_TEST_SUITE_P (TestPlugins, PluginBusWidths,
                          testing::Values (WidthCase { plugins::gain, 2, 2, dry },
                                           WidthCase { plugins::mono, 1, 1, monoSum },
                                           WidthCase { plugins::generator, 0, 2, generated },
                                           WidthCase { plugins::sideChain, 2, 2, dry },
                                           WidthCase { plugins::latency, 2, 2, dry },
                                           WidthCase { plugins::pass, 2, 2, dry },
                                           WidthCase { plugins::noEditor, 2, 2, dry },
                                           WidthCase { plugins::thrower, 2, 2, dry }),
                          [] (const testing::TestParamInfo<WidthCase>& caseInfo)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, so the spaces have to go.
                              return juce::String (caseInfo.param.plugin).removeCharacters (" ").toStdString();
                          });

TEST_F (PluginLoadingTest, SideChainBusIsDisabledAfterInstallation)
{
    ASSERT_NO_FATAL_FAILURE (load (rack, 0, plugins::sideChain));

    auto& instance = *rack.slots[0]->instance;
    ASSERT_EQ (instance.getBusCount (true), 2) << "the plug-in still has its side-chain bus";
    // Input bus 0 is the main one and bus 1 the side chain. A disabled bus has no channels, so the
    // total below comes down to the main pair.
    EXPECT_TRUE (instance.getChannelLayoutOfBus (true, 1).isDisabled());
    EXPECT_EQ (instance.getTotalNumInputChannels(), 2);
}

TEST_F (PluginLoadingTest, ChainLatencyCountsOnlySlotsThatAreNotBypassed)
{
    ASSERT_NO_FATAL_FAILURE (load (rack, 0, plugins::latency));
    ASSERT_NO_FATAL_FAILURE (load (rack, 1, plugins::gain));
    // Slots 2 to 4 stay empty, so the sum has to step over gaps in the chain.
    ASSERT_NO_FATAL_FAILURE (load (rack, 5, plugins::latency));

    EXPECT_EQ (rack.latencySamples(), 2 * plugins::latencySamples);

    // The sum follows the bypass flags without a reload: two latency plug-ins count at first, then
    // only the one in slot 0, then none.
    rack.slots[5]->bypass = true;
    EXPECT_EQ (rack.latencySamples(), plugins::latencySamples);

    rack.slots[0]->bypass = true;
    EXPECT_EQ (rack.latencySamples(), 0);
}

TEST_F (PluginLoadingTest, GainPluginStateScalesTheSignalThroughTheEngine)
{
    ASSERT_NO_FATAL_FAILURE (load (rack, 0, plugins::gain));
    EXPECT_LT (distance (freshOutput(), dry), 1.0e-5f) << "at its default gain of 1";

    // A state saved from another instance of the plug-in, with its gain at 0.25.
    juce::String error;
    // This instance never enters a rack; it only produces the state, so the change in the output
    // can come from nothing but that state.
    auto other = harness.formats.createPluginInstance (describe (plugins::gain), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    other->getParameters()[0]->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;
    other->getStateInformation (state);

    rack.slots[0]->instance->setStateInformation (state.getData(), (int) state.getSize());
    // A sample of 0.8 in the input has to come out as 0.2.
    EXPECT_LT (distance (freshOutput(), [] (int ch, int i) { return 0.25f * dry (ch, i); }), 1.0e-5f);
}

TEST_F (PluginLoadingTest, ReplacingAPluginAnnouncesTheOldEntryWhileItIsStillIntact)
{
    ASSERT_NO_FATAL_FAILURE (load (rack, 2, plugins::gain));
    // After the replacement this pointer serves only for comparison with the announced one and
    // must not be dereferenced.
    auto* oldEntry = rack.slots[2].get();

    std::vector<RackEngine::Slot*> removed;
    juce::String removedInstanceName;
    bool outOfTheRackWhenAnnounced = false;
    int chainChanges = 0;

    // The callbacks are set after the first load, so they record the replacement alone.
    harness.engine.onSlotRemoved = [&] (RackEngine::Slot* entry)
    {
        removed.push_back (entry);
        removedInstanceName = entry->instance->getName();   // still alive
        // The slot must have let go of the old entry by now, although the entry itself is still
        // usable.
        outOfTheRackWhenAnnounced = rack.slots[2].get() != entry;
    };
    harness.engine.onChainChanged = [&] { ++chainChanges; };

    ASSERT_NO_FATAL_FAILURE (load (rack, 2, plugins::generator));

    EXPECT_EQ (removed, std::vector<RackEngine::Slot*> { oldEntry });
    EXPECT_EQ (removedInstanceName, plugins::gain);
    EXPECT_TRUE (outOfTheRackWhenAnnounced);
    // Taking out the old plug-in and putting in the new one counts as one change, not two.
    EXPECT_EQ (chainChanges, 1);
    EXPECT_EQ (rack.slots[2]->description.name, plugins::generator);
    EXPECT_FALSE (rack.slots[2]->bypass.load());
    EXPECT_LT (distance (freshOutput(), generated), 1.0e-5f) << "the new plug-in is heard";

    // The callbacks refer to local variables of this test, while the engine lives on in the
    // fixture until after the body has ended.
    harness.engine.onSlotRemoved = nullptr;
    harness.engine.onChainChanged = nullptr;
}

TEST_F (PluginLoadingTest, RackRemovedWhileItsPluginLoadsGetsNothingAndNoOtherRackDoesEither)
{
    auto& other = harness.addRack (RackEngine::firstInputPair, 0);
    // loaded starts as true so that the false expected below can only come from the callback.
    bool done = false, loaded = true;
    juce::String error;

    harness.engine.loadPlugin (rack, 0, describe (plugins::gain), [&] (bool ok, const juce::String& text)
    {
        done = true;
        loaded = ok;
        error = text;
    });

    // The rack goes before the plug-in arrives, and a rack made afterwards takes its position.
    harness.engine.removeRack (0);
    // The new rack may get the memory of the removed one, so a load that remembered only an
    // address could end up here, and one that remembered only index 0 would find a different rack.
    auto& later = harness.addRack (RackEngine::firstInputPair, 0);

    ASSERT_TRUE (orvo::test::pumpUntil ([&] { return done; }));
    EXPECT_FALSE (loaded);
    EXPECT_EQ (error, "Rack introuvable");

    for (auto* remaining : { &other, &later })
        for (auto& slot : remaining->slots)
            EXPECT_EQ (slot, nullptr);
}

TEST (PluginLoading, EngineDestroyedWhileAPluginLoadsCallsNothing)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::KnownPluginList knownPlugins;
    const auto description = describe (plugins::gain);
    ASSERT_EQ (description.name, plugins::gain);

    // The engine is held by pointer so that the test can destroy it while the format manager and
    // the plug-in list remain.
    auto engine = std::make_unique<RackEngine> (formats, knownPlugins);
    engine->addRack ({});
    bool called = false;
    engine->loadPlugin (*engine->getRacks()[0], 0, description, [&] (bool, const juce::String&) { called = true; });
    // The engine goes before any messages are pumped, with its load still outstanding.
    engine.reset();

    // A second load through the same format finishes after the first one has.
    RackEngine survivor (formats, knownPlugins);
    survivor.addRack ({});
    const auto outcome = orvo::test::loadAndWait (survivor, *survivor.getRacks()[0], 0, description);
    ASSERT_TRUE (outcome.loaded) << outcome.error;

    // Leaves time for a late callback of the first load; called is still in scope, so such a call
    // would be seen.
    orvo::test::pumpMessages (100);
    EXPECT_FALSE (called);
}

TEST_F (PluginLoadingTest, DescriptionNoFormatCanCreateFailsWithTheFormatManagersText)
{
    // Both descriptions start out valid and have one field spoilt, the path in one and the format
    // name in the other, and both must fail with the same text.
    auto missing = describe (plugins::gain);
    missing.fileOrIdentifier = plugins::vst3Folder().getChildFile ("Missing.vst3").getFullPathName();

    auto unknownFormat = describe (plugins::gain);
    unknownFormat.pluginFormatName = "Ghost";

    for (const auto& description : { missing, unknownFormat })
    {
        const auto outcome = orvo::test::loadAndWait (harness.engine, rack, 0, description);
        ASSERT_TRUE (outcome.completed);
        EXPECT_FALSE (outcome.loaded);
        EXPECT_EQ (outcome.error, "No compatible plug-in format exists for this plug-in");
        // A failed load leaves the slot empty, so the second description starts from the same
        // state as the first.
        EXPECT_EQ (rack.slots[0], nullptr);
    }
}
