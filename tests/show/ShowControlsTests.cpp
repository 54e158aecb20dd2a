// The one write path of the rack and slot controls, with an engine and no window: each
// operation brings its value into range, stores it and tells the listeners once; a scene
// recall tells them once; switching a held plug-in on releases the hold from every input.

#include "osc/OscRemote.h"
#include "support/ShowFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using orvo::ShowControls;
using orvo::test::ControlEvents;
using orvo::test::ShowHarness;
using orvo::test::TestProcessor;
using Control = orvo::ShowControls::Control;

namespace
{
/** Two racks, the first with a test plug-in in slot 1 (index 0) whose description the
    scenes can match. */
class ShowControlsTest : public testing::Test
{
protected:
    ShowControlsTest()
    {
        auto& first = show.harness.addRack (0, 0);
        show.harness.addRack (1, 0);
        auto& processor = show.harness.install (first, 0, std::make_unique<TestProcessor>());
        first.slots[0]->description = processor.getPluginDescription();
        rackId = first.id;
    }

    const RackEngine::Rack& rack() const    { return *show.engine.findRack (rackId); }
    RackEngine::Slot& slot() const          { return *rack().slots[0]; }

    /** The plug-in bypassed and held so, as crash recovery leaves it. */
    void holdBypassed()
    {
        slot().bypass = true;
        slot().bypassHeld = true;
    }

    ShowHarness show;
    int rackId = 0;
};
} // namespace

TEST_F (ShowControlsTest, EachControlIsBroughtIntoRangeStoredAndToldOnce)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto longName = juce::String::repeatedString ("n", RackEngine::maxRackNameLength + 10);
    auto& controls = show.controls;

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> stored;
        int told;   // notifications: 1, or 0 when the change is refused
    };

    const Case cases[] {
        { "gain", [&] { controls.setGain (rackId, -6.5f); }, [&] { return rack().gainDb.load() == -6.5f; }, 1 },
        { "gain above the fader", [&] { controls.setGain (rackId, 40.0f); }, [&] { return rack().gainDb.load() == RackEngine::highestGainDb; }, 1 },
        { "gain below silence", [&] { controls.setGain (rackId, -1000.0f); }, [&] { return rack().gainDb.load() == RackEngine::lowestGainDb; }, 1 },
        { "gain not a number", [&] { controls.setGain (rackId, nan); }, [&] { return rack().gainDb.load() == 0.0f; }, 0 },
        { "mute", [&] { controls.setMute (rackId, true); }, [&] { return rack().mute.load(); }, 1 },
        { "solo", [&] { controls.setSolo (rackId, true); }, [&] { return rack().solo.load(); }, 1 },
        { "input pair", [&] { controls.setInput (rackId, RackEngine::firstInputPair + 1); }, [&] { return rack().input.load() == RackEngine::firstInputPair + 1; }, 1 },
        { "input beyond the choices", [&] { controls.setInput (rackId, RackEngine::lastInputChoice + 1); }, [&] { return rack().input.load() == RackEngine::noInput; }, 1 },
        { "output beyond the choices", [&] { controls.setOutput (rackId, -7); }, [&] { return rack().output.load() == RackEngine::noOutput; }, 1 },
        { "output pair", [&] { controls.setOutput (rackId, 3); }, [&] { return rack().output.load() == 3; }, 1 },
        { "name cut to the longest", [&] { controls.setName (rackId, longName); }, [&] { return rack().name.length() == RackEngine::maxRackNameLength; }, 1 },
        { "slot bypass", [&] { controls.setSlotBypass (rackId, 0, true); }, [&] { return slot().bypass.load(); }, 1 },
        { "bypass of an empty slot", [&] { controls.setSlotBypass (rackId, 1, true); }, [&] { return rack().slots[1] == nullptr; }, 0 },
        { "bypass of a slot beyond the chain", [&] { controls.setSlotBypass (rackId, RackEngine::numSlots, true); }, [] { return true; }, 0 },
        { "a rack that is gone", [&] { controls.setMute (rackId + 100, true); }, [&] { return ! rack().mute.load(); }, 0 },
        { "mute all", [&] { controls.setMuteAll (true); }, [&] { return show.engine.isMuteAllOn(); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        show.controls.setGain (rackId, 0.0f);
        show.controls.setMute (rackId, false);
        ControlEvents events { controls };

        c.change();

        EXPECT_TRUE (c.stored());
        EXPECT_EQ (events.count(), c.told);
    }
}

TEST_F (ShowControlsTest, EveryChangeNamesItsRackControlAndSlot)
{
    ControlEvents events { show.controls };
    show.controls.setGain (rackId, -1.0f);
    show.controls.setSlotBypass (rackId, 0, true);
    show.controls.setMuteAll (true);

    using Change = std::tuple<int, Control, int>;
    EXPECT_EQ (events.changes, (std::vector<Change> { { rackId, Control::gain, -1 }, { rackId, Control::slotBypass, 0 } }));
    EXPECT_EQ (events.muteAll, std::vector<bool> { true });
}

// A scene sets many racks and slots: the views and the feedback are told once.
TEST_F (ShowControlsTest, ASceneRecallIsToldOnceNotPerValue)
{
    show.controls.setGain (rackId, -3.0f);
    const auto scene = show.engine.captureScene ("S");
    show.controls.setGain (rackId, 4.0f);
    show.controls.setMute (rackId, true);
    show.controls.setSlotBypass (rackId, 0, true);

    ControlEvents events { show.controls };
    show.controls.recallScene (scene);

    EXPECT_FLOAT_EQ (rack().gainDb.load(), -3.0f);
    EXPECT_FALSE (rack().mute.load());
    EXPECT_FALSE (slot().bypass.load());
    EXPECT_EQ (events.sceneRecalls, 1);
    EXPECT_EQ (events.count(), 1);
}

// A plug-in held bypassed since a crash stays bypassed through recalls; switching it on from
// any input (the slot's button and menu, OSC) releases the hold, so the scenes apply again.
TEST_F (ShowControlsTest, SwitchingAHeldPluginOnFromAnyInputReleasesTheHold)
{
    orvo::OscRemote remote { show.engine, show.scenes, show.controls };
    const auto scenePlaying = show.engine.captureScene ("plug-in on");

    juce::OSCMessage switchOn ("/orvorack/rack/1/slot/1/bypass");
    switchOn.addInt32 (0);
    juce::OSCMessage switchOff ("/orvorack/rack/1/slot/1/bypass");
    switchOff.addInt32 (1);

    struct Case { const char* input; std::function<void()> switchOnAgain; };
    const Case cases[] {
        { "the slot's button (the write path)", [&] { show.controls.setSlotBypass (rackId, 0, false); } },
        { "OSC", [&] { remote.handleOsc (switchOn); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        holdBypassed();
        show.controls.recallScene (scenePlaying);
        ASSERT_TRUE (slot().bypass.load()) << "held against the scene";

        c.switchOnAgain();
        EXPECT_FALSE (slot().bypass.load());
        EXPECT_FALSE (slot().bypassHeld);

        remote.handleOsc (switchOff);
        show.controls.recallScene (scenePlaying);
        EXPECT_FALSE (slot().bypass.load()) << "the scene applies again";
    }

    holdBypassed();
    remote.handleOsc (switchOff);
    EXPECT_TRUE (slot().bypassHeld) << "bypassing it again keeps the hold";
}
