// The engine's model: adding and removing racks, rack identities, the channel choices
// offered to the views, and the latency of a chain.

#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
// Returns the names in rack order, so one comparison checks the number of racks, their order and
// their names together.
juce::StringArray rackNames (const RackEngine& engine)
{
    juce::StringArray names;

    for (auto* rack : engine.getRacks())
        names.add (rack->name);

    return names;
}

juce::Array<int> rackIds (const RackEngine& engine)
{
    juce::Array<int> ids;

    for (auto* rack : engine.getRacks())
        ids.add (rack->id);

    return ids;
}
} // namespace

TEST (RackEngineModel, EmptyNameGivesRackAndPositionWithoutKeepingNamesUnique)
{
    EngineHarness harness;
    auto& engine = harness.engine;

    // An empty name is built from the position at the moment of adding. The third call finds two
    // racks and gives "Rack 3"; the fourth finds three and gives "Rack 4", although the second
    // rack already has that name.
    engine.addRack ({});
    engine.addRack ("Rack 4");
    engine.addRack ({});
    engine.addRack ({});
    engine.addRack ("Vocals");

    EXPECT_EQ (rackNames (engine), juce::StringArray ({ "Rack 1", "Rack 4", "Rack 3", "Rack 4", "Vocals" }));
}

TEST (RackEngineModel, NewRacksTakeTheNextInputAndReuseTheLastOne)
{
    // With inputs 0 and 1, the first two racks take one each. The third would need input 2, which
    // does not exist, so it stays on input 1.
    EngineHarness twoInputs (2, 2);

    for (int i = 0; i < 3; ++i)
        twoInputs.engine.addRack ({});

    EXPECT_EQ (twoInputs.engine.getRacks()[0]->input.load(), 0);
    EXPECT_EQ (twoInputs.engine.getRacks()[1]->input.load(), 1);
    EXPECT_EQ (twoInputs.engine.getRacks()[2]->input.load(), 1);

    EngineHarness noInputs (0, 2);
    noInputs.engine.addRack ({});

    EXPECT_EQ (noInputs.engine.getRacks()[0]->input.load(), RackEngine::noInput);
}

TEST (RackEngineModel, IdentitiesAreNeverReused)
{
    EngineHarness harness;
    auto& engine = harness.engine;

    for (int i = 0; i < 3; ++i)
        engine.addRack ({});

    // removeRack takes a position, not an identity. The racks start as 1, 2, 3; position 2 is
    // identity 3, and the next rack gets 4 rather than 3 again. Position 0 is then identity 1, and
    // the last rack gets 5, which leaves 2, 4, 5.
    engine.removeRack (2);
    engine.addRack ({});
    engine.removeRack (0);
    engine.addRack ({});

    EXPECT_EQ (rackIds (engine), juce::Array<int> ({ 2, 4, 5 }));
}

TEST (RackEngineModel, RemoveRackOutOfRangeDoesNothing)
{
    EngineHarness harness;
    auto& engine = harness.engine;
    int chainChanges = 0;
    // The callback is set before the racks are added, so the final count of 0 also shows that
    // adding an empty rack is not a chain change.
    engine.onChainChanged = [&] { ++chainChanges; };

    engine.addRack ({});
    engine.addRack ({});

    // With two racks the valid positions are 0 and 1, so these are the nearest values on either
    // side.
    engine.removeRack (-1);
    engine.removeRack (2);

    EXPECT_EQ (rackIds (engine), juce::Array<int> ({ 1, 2 }));
    EXPECT_EQ (chainChanges, 0);
}

//==============================================================================
namespace
{
/** Writes its destruction into a shared log, so that tests can see it relative to the
    engine's notifications. */
struct LoggedProcessor : public TestProcessor
{
    LoggedProcessor (juce::StringArray& logToUse, juce::String nameToUse)
        : log (logToUse), label (std::move (nameToUse)) {}

    ~LoggedProcessor() override     { log.add ("destroyed " + label); }

    // A reference, so the log has to outlive the processor. The tests declare it before the
    // harness for that reason.
    juce::StringArray& log;
    const juce::String label;
};

void logSlotRemovalsAndChainChanges (RackEngine& engine, juce::StringArray& log)
{
    // The instance must still exist when this runs, because its label is read here. The cast is to
    // a reference and throws for another processor type, so these callbacks suit engines whose
    // slots hold LoggedProcessor objects.
    engine.onSlotRemoved = [&log] (RackEngine::Slot* slot)
    {
        log.add ("removed " + dynamic_cast<LoggedProcessor&> (*slot->instance).label);
    };

    engine.onChainChanged = [&log] { log.add ("chain changed"); };
}
} // namespace

TEST (RackEngineModel, SlotsAreReportedInOrderBeforeTheyAreDestroyed)
{
    juce::StringArray log;
    EngineHarness harness;
    logSlotRemovalsAndChainChanges (harness.engine, log);

    auto& rack = harness.addRack (0, 0);
    harness.install (rack, 0, std::make_unique<LoggedProcessor> (log, "first"));
    harness.install (rack, 5, std::make_unique<LoggedProcessor> (log, "second"));

    harness.engine.removeRack (0);

    // Two removals, two destructions and one chain change. The callbacks were already set during
    // the installs, so the count also shows that the installs logged nothing.
    ASSERT_EQ (log.size(), 5);
    EXPECT_EQ (log[0], "removed first");
    EXPECT_EQ (log[1], "removed second");
    // The two destructions may come in either order, so each is just required to follow both
    // removal reports at 0 and 1. A missing entry gives -1 and fails here too.
    EXPECT_GT (log.indexOf ("destroyed first"), 1);
    EXPECT_GT (log.indexOf ("destroyed second"), 1);
    EXPECT_EQ (log[4], "chain changed");
    EXPECT_TRUE (harness.engine.getRacks().isEmpty());
}

// All racks go in one step, with one notification: one per rack made quitting a large show
// take as long as repainting every row once for each rack.
TEST (RackEngineModel, DestroyingTheEngineOrClearingTheSessionRemovesRacksFromTheLastInOneStep)
{
    // The destructor and clearSession must leave exactly the same log, so both run through the
    // same expectations.
    for (const bool destroy : { true, false })
    {
        SCOPED_TRACE (destroy ? "destroying the engine" : "clearing the session");
        // Lives outside the inner block because the engine still writes to it while the harness is
        // destroyed at that block's end.
        juce::StringArray log;

        {
            EngineHarness harness;
            logSlotRemovalsAndChainChanges (harness.engine, log);
            harness.install (harness.addRack (0, 0), 0, std::make_unique<LoggedProcessor> (log, "rack 1"));
            harness.install (harness.addRack (0, 0), 0, std::make_unique<LoggedProcessor> (log, "rack 2"));

            if (! destroy)
            {
                harness.engine.clearSession();
                EXPECT_TRUE (harness.engine.getRacks().isEmpty());
            }
        }

        // Rack 2 is reported and destroyed before rack 1 is touched. In the clearing round the
        // engine is destroyed afterwards without racks, and the exact comparison shows that this
        // adds no second "chain changed".
        EXPECT_EQ (log, juce::StringArray ({ "removed rack 2", "destroyed rack 2",
                                             "removed rack 1", "destroyed rack 1", "chain changed" }));
    }
}

//==============================================================================
namespace
{
// No StringArray or Array here: GoogleTest never frees its parameters, and the framework's
// leak detector would count them at exit.
struct ChoicesCase
{
    int numChannels;
    std::vector<juce::String> texts;
    // Parallel to texts: the value at a position is what a rack stores when the text at that
    // position is chosen, with -1 for no channel.
    std::vector<int> values;
};

// Copies into vectors so that results can be compared directly with the expected vectors of a
// ChoicesCase.
std::vector<juce::String> asVector (const juce::StringArray& texts)  { return { texts.begin(), texts.end() }; }
std::vector<int> asVector (const juce::Array<int>& values)           { return { values.begin(), values.end() }; }
} // namespace

class InputChoices : public testing::TestWithParam<ChoicesCase> {};

TEST_P (InputChoices, ListMonoChannelsThenCompletePairs)
{
    const auto& expected = GetParam();
    EngineHarness harness (expected.numChannels, 2);
    juce::Array<int> values { 99, 98 };   // stale content must go

    // The call returns the texts and fills values through its argument, so values is checked in a
    // statement of its own afterwards.
    EXPECT_EQ (asVector (harness.engine.inputChoices (values)), expected.texts);
    EXPECT_EQ (asVector (values), expected.values);
}

// Single channels use their index from 0, and pairs count up from 1000, so the two cannot be
// confused: with four channels "In 3" is 2 and "In 3+4" is 1001. A third channel without a partner
// appears as a single channel and in no pair.
INSTANTIATE_TEST_SUITE_P (RackEngineModel, InputChoices, testing::Values (
    ChoicesCase { 0, { "No input" }, { -1 } },
    ChoicesCase { 1, { "No input", "In 1" }, { -1, 0 } },
    ChoicesCase { 2, { "No input", "In 1", "In 2", "In 1+2" }, { -1, 0, 1, 1000 } },
    ChoicesCase { 3, { "No input", "In 1", "In 2", "In 3", "In 1+2" }, { -1, 0, 1, 2, 1000 } },
    ChoicesCase { 4, { "No input", "In 1", "In 2", "In 3", "In 4", "In 1+2", "In 3+4" },
                  { -1, 0, 1, 2, 3, 1000, 1001 } }));

class OutputChoices : public testing::TestWithParam<ChoicesCase> {};

TEST_P (OutputChoices, ListPairsAndALoneLastChannel)
{
    const auto& expected = GetParam();
    EngineHarness harness (2, expected.numChannels);
    juce::Array<int> values { 99 };

    EXPECT_EQ (asVector (harness.engine.outputChoices (values)), expected.texts);
    EXPECT_EQ (asVector (values), expected.values);
}

// An output value counts pairs, not channels. With five channels "Out 3+4" is 1, and the lone "Out
// 5" takes the next pair number, 2, instead of channel index 4.
INSTANTIATE_TEST_SUITE_P (RackEngineModel, OutputChoices, testing::Values (
    ChoicesCase { 0, { "No output" }, { -1 } },
    ChoicesCase { 2, { "No output", "Out 1+2" }, { -1, 0 } },
    ChoicesCase { 3, { "No output", "Out 1+2", "Out 3" }, { -1, 0, 1 } },
    ChoicesCase { 5, { "No output", "Out 1+2", "Out 3+4", "Out 5" }, { -1, 0, 1, 2 } }));

//==============================================================================
TEST (RackEngineModel, LatencyAddsUpTheSlotsThatAreNotBypassed)
{
    EngineHarness harness;
    auto& rack = harness.addRack (0, 0);

    const auto installWithLatency = [&] (int slotIndex, int latency)
    {
        auto processor = std::make_unique<TestProcessor>();
        processor->setLatencySamples (latency);
        harness.install (rack, slotIndex, std::move (processor));
    };

    EXPECT_EQ (rack.latencySamples(), 0);

    // The 64 samples are bypassed and count as 0. Then 100 + 28 gives 128, and switching the first
    // slot on gives 192. Nothing tells the rack that the flag changed, so the sum must follow the
    // flags as they are at the call.
    installWithLatency (1, 64);
    rack.slots[1]->bypass = true;
    EXPECT_EQ (rack.latencySamples(), 0);

    installWithLatency (3, 100);
    installWithLatency (7, 28);
    EXPECT_EQ (rack.latencySamples(), 128);

    rack.slots[1]->bypass = false;
    EXPECT_EQ (rack.latencySamples(), 192);
}
