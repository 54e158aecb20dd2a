// Scene capture and recall (applied through the show's write path, its one caller), and the
// Program Change the engine hands to the message thread.

#include "support/EngineFixtures.h"
#include "support/MessagePump.h"
#include "show/ShowControls.h"

#include <gtest/gtest.h>

#include <thread>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

namespace
{
// The bytes are copied into the block, so the result stays valid after the initializer list's own
// storage has ended with the call.
juce::MemoryBlock bytes (std::initializer_list<juce::uint8> values)
{
    return { std::data (values), values.size() };
}

/** Installs a processor whose saved state is the given bytes. */
TestProcessor& installWithState (EngineHarness& harness, RackEngine::Rack& rack, int slotIndex,
                                 const juce::MemoryBlock& state)
{
    // The slot exists only once install has returned, so its description is filled in afterwards.
    // Capture writes the slot's "uid" and recall compares against it; both need this description
    // to be the processor's own.
    auto& processor = harness.install (rack, slotIndex, std::make_unique<TestProcessor>());
    processor.savedState = state;
    rack.slots[(size_t) slotIndex]->description = processor.getPluginDescription();
    return processor;
}

// The slot must hold a TestProcessor: an empty slot, or an instance of another type, leaves
// nothing to dereference here.
TestProcessor& processorAt (RackEngine::Rack& rack, int slotIndex)
{
    return *dynamic_cast<TestProcessor*> (rack.slots[(size_t) slotIndex]->instance.get());
}
} // namespace

//==============================================================================
TEST (RackEngineScenes, CaptureHasOneRackPerRackAndOneSlotPerOccupiedSlot)
{
    EngineHarness harness;
    auto& first = harness.addRack (0, 0);
    harness.addRack (1, 0);
    // Slots 0 and 3 leave a gap, so a slot's position in the scene and its "index" differ: the
    // second child below is the one with index 3.
    installWithState (harness, first, 0, bytes ({ 1, 2, 3 }));
    installWithState (harness, first, 3, bytes ({ 4 }));
    first.slots[3]->bypass = true;
    first.gainDb = -6.5f;
    first.mute = true;

    const auto scene = harness.engine.captureScene ("Verse");

    EXPECT_TRUE (scene.hasType ("SCENE"));
    EXPECT_EQ (scene.getProperty ("name").toString(), "Verse");
    EXPECT_FALSE (scene.hasProperty ("tc"));
    ASSERT_EQ (scene.getNumChildren(), 2);

    const auto rackTree = scene.getChild (0);
    // A ValueTree keeps its properties in the order they were set, and XML written from it has its
    // attributes in that order, so the order is checked as part of the format.
    EXPECT_EQ (rackTree.getPropertyName (0).toString(), "id");
    EXPECT_EQ (rackTree.getPropertyName (1).toString(), "gain");
    EXPECT_EQ (rackTree.getPropertyName (2).toString(), "mute");
    EXPECT_EQ ((int) rackTree.getProperty ("id"), first.id);
    EXPECT_DOUBLE_EQ ((double) rackTree.getProperty ("gain"), -6.5);
    EXPECT_TRUE ((bool) rackTree.getProperty ("mute"));
    ASSERT_EQ (rackTree.getNumChildren(), 2);

    const auto slot3 = rackTree.getChild (1);
    const juce::StringArray expectedOrder { "bypass", "state", "uid", "index" };

    for (int i = 0; i < expectedOrder.size(); ++i)
        EXPECT_EQ (slot3.getPropertyName (i).toString(), expectedOrder[i]);

    EXPECT_EQ ((int) rackTree.getChild (0).getProperty ("index"), 0);
    EXPECT_EQ ((int) slot3.getProperty ("index"), 3);
    EXPECT_TRUE ((bool) slot3.getProperty ("bypass"));
    EXPECT_EQ (slot3.getProperty ("state").toString(), bytes ({ 4 }).toBase64Encoding());
    EXPECT_EQ (slot3.getProperty ("uid").toString(), TestProcessor().getPluginDescription().createIdentifierString());

    EXPECT_EQ (scene.getChild (1).getNumChildren(), 0) << "an empty rack is still in the scene";
}

TEST (RackEngineScenes, RecallRestoresGainMuteStateAndBypassAndNothingElse)
{
    EngineHarness harness (4, 4);
    auto& rack = harness.addRack (RackEngine::firstInputPair, 1);
    rack.name = "Vox";
    auto& plugin = installWithState (harness, rack, 2, bytes ({ 10, 20 }));
    rack.gainDb = -3.0f;

    const auto scene = harness.engine.captureScene ("A");

    // Everything is changed after the capture, both what a scene holds and what it does not. A
    // recall that restores too little then shows as clearly as one that restores too much: the
    // gain has to go from 4 back to -3, while the input has to stay at 2.
    rack.gainDb = 4.0f;
    rack.mute = true;
    rack.solo = true;
    rack.input = 2;
    rack.output = 0;
    rack.name = "Lead";
    plugin.savedState = bytes ({ 99 });
    rack.slots[2]->bypass = true;

    orvo::ShowControls (harness.engine).recallScene (scene);

    EXPECT_FLOAT_EQ (rack.gainDb.load(), -3.0f);
    EXPECT_FALSE (rack.mute.load());
    EXPECT_EQ (plugin.savedState, bytes ({ 10, 20 }));
    EXPECT_FALSE (rack.slots[2]->bypass.load());

    EXPECT_TRUE (rack.solo.load()) << "solo is not part of a scene";
    EXPECT_EQ (rack.input.load(), 2);
    EXPECT_EQ (rack.output.load(), 0);
    EXPECT_EQ (rack.name, "Lead");
}

TEST (RackEngineScenes, RecallLeavesReplacedPluginsAndRacksNotInTheSceneAlone)
{
    EngineHarness harness;
    auto& kept = harness.addRack (0, 0);
    harness.addRack (1, 0);
    installWithState (harness, kept, 0, bytes ({ 1 }));
    installWithState (harness, kept, 1, bytes ({ 2 }));

    const auto scene = harness.engine.captureScene ("A");

    // Slot 1 now holds another plug-in type; the second rack is replaced by a new one.
    auto& replaced = processorAt (kept, 1);
    // The name is part of the identifier string, so changing it alone makes the slot's "uid"
    // differ from the one in the scene. The instance stays the same, which is why its savedState
    // can still be watched through the same reference.
    kept.slots[1]->description.name = "Another Plug-in";
    replaced.savedState = bytes ({ 77 });
    kept.slots[1]->bypass = true;
    processorAt (kept, 0).savedState = bytes ({ 55 });
    kept.slots[0]->bypass = true;

    // The argument is a position. The newcomer takes the same position 1 as the removed rack but
    // has another identity, so a recall that matched racks by position would overwrite its gain
    // and mute.
    harness.engine.removeRack (1);
    auto& newcomer = harness.addRack (1, 0);
    newcomer.gainDb = -20.0f;
    newcomer.mute = true;

    orvo::ShowControls (harness.engine).recallScene (scene);

    EXPECT_EQ (processorAt (kept, 0).savedState, bytes ({ 1 }));
    EXPECT_FALSE (kept.slots[0]->bypass.load());
    EXPECT_EQ (replaced.savedState, bytes ({ 77 })) << "a different plug-in type keeps its state";
    EXPECT_TRUE (kept.slots[1]->bypass.load()) << "and its bypass";
    EXPECT_FLOAT_EQ (newcomer.gainDb.load(), -20.0f) << "a rack with a new identity is not in the scene";
    EXPECT_TRUE (newcomer.mute.load());
}

TEST (RackEngineScenes, DamagedSceneValuesAreSkippedOrReadAsDefaults)
{
    EngineHarness harness;
    auto& rack = harness.addRack (0, 0);
    auto& plugin = installWithState (harness, rack, 0, bytes ({ 5 }));
    // The starting gain differs from what the first row expects, so "nan" has to be written as 0
    // there and not merely leave the old gain standing.
    rack.gainDb = -10.0f;

    // A void index leaves the property out: it reads as 0, as a plain integer does.
    struct Case { const char* gain; float gainDb; juce::String state; juce::var index; bool stateKept; bool applied; };
    // State and bypass are judged apart: a state that cannot be decoded leaves the plug-in's state
    // as it was, yet the bypass is applied, while an index outside the chain stops both. In
    // "4294967295.AAAA" the number before the dot is the byte count, and four characters of six
    // bits hold only 3 bytes. Gains are limited to -80 to 12 dB, so "1000" gives 12.
    const Case cases[] {
        { "nan",   0.0f,   "not base64",             0, true, true },     // undecodable state: bypass still applied
        { "inf",   0.0f,   "4294967295.AAAA",        0, true, true },     // a byte count the text cannot hold
        { "-inf",  0.0f,   "-1.AAAA",                0, true, true },
        { "1e999", 0.0f,   "",                       8, true, false },    // index out of range: slot untouched
        { "-2.5",  -2.5f,  bytes ({ 1, 2 }).toBase64Encoding(), 0, false, true },
        { "1000",  12.0f,  "",                       {}, true, true },    // no index: the first slot
        { "-1000", -80.0f, "",                       "4000000000", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gain) + " / " + c.state + " / " + c.index.toString());
        // State and bypass start afresh for each row. Since the scene's slot always asks for
        // bypass on, finding it on afterwards proves that this row's recall reached the slot.
        plugin.savedState = bytes ({ 5 });
        rack.slots[0]->bypass = false;

        juce::ValueTree slot ("SLOT");
        slot.setProperty ("bypass", true, nullptr);
        slot.setProperty ("state", c.state, nullptr);
        // The "uid" has to match the plug-in in the slot, otherwise the recall would pass over it
        // as a replaced plug-in and the damaged values would never be tried.
        slot.setProperty ("uid", plugin.getPluginDescription().createIdentifierString(), nullptr);

        if (! c.index.isVoid())
            slot.setProperty ("index", c.index, nullptr);

        juce::ValueTree rackTree ("RACK");
        rackTree.setProperty ("id", rack.id, nullptr);
        rackTree.setProperty ("gain", c.gain, nullptr);
        rackTree.appendChild (slot, nullptr);

        juce::ValueTree scene ("SCENE");
        scene.appendChild (rackTree, nullptr);
        orvo::ShowControls (harness.engine).recallScene (scene);

        EXPECT_FLOAT_EQ (rack.gainDb.load(), c.gainDb);
        EXPECT_EQ (plugin.savedState == bytes ({ 5 }), c.stateKept);
        EXPECT_EQ (rack.slots[0]->bypass.load(), c.applied);
    }
}

//==============================================================================
// Program Change n on any channel is handed to the message thread as n, when enabled.
TEST (RackEngineProgramChange, ReachesTheMessageThreadWhenEnabled)
{
    // Channels count from 1 and programs from 0, so the rows take in both ends of each range:
    // channels 1 and 16, programs 0 and 127.
    struct Case { int channel; int program; bool enabled; };
    const Case cases[] {
        { 1, 0, true },
        { 16, 2, true },
        { 5, 127, true },
        { 1, 1, false },    // Program Change recall switched off
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("channel " + juce::String (c.channel) + ", program " + juce::String (c.program));
        EngineHarness harness;
        harness.engine.setProgramChangeRecall (c.enabled);

        std::vector<int> programs;
        bool onMessageThread = true;
        harness.engine.onProgramChange = [&] (int program)
        {
            programs.push_back (program);
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        };

        // The message comes from a thread of its own, as from a MIDI driver. A callback run
        // directly on that thread would turn onMessageThread false, and the && keeps it false. The
        // join comes before the message loop runs, so the vector needs no lock.
        std::thread midiThread ([&]
        {
            harness.engine.handleIncomingMidiMessage (nullptr, juce::MidiMessage::programChange (c.channel, c.program));
        });
        midiThread.join();
        // The loop runs for a fixed time instead of until a program arrives, because the
        // switched-off case has to show that none does.
        orvo::test::pumpMessages (50);

        EXPECT_EQ (programs, c.enabled ? std::vector<int> { c.program } : std::vector<int>());
        EXPECT_TRUE (onMessageThread);
    }
}

TEST (RackEngineProgramChange, DoesNothingOnceTheEngineIsGone)
{
    // The flag lives outside the inner block, so it is still there if a late callback writes to
    // it. The Program Change is handed over just before the engine is destroyed, and the message
    // loop runs only afterwards, which is when a message still waiting would be delivered.
    bool announced = false;

    {
        EngineHarness harness;
        harness.engine.onProgramChange = [&] (int) { announced = true; };
        harness.engine.handleIncomingMidiMessage (nullptr, juce::MidiMessage::programChange (1, 0));
    }

    orvo::test::pumpMessages (50);
    EXPECT_FALSE (announced);
}
