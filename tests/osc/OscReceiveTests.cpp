// The address space received, driven through handleOsc on a real main component: what each
// message changes in the host, and nothing else; the last-message text; bundles in order.

#include "support/EngineFixtures.h"
#include "osc/OscAddressSpace.h"
#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "support/ShowFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using orvo::test::partsOf;

namespace
{
using Arguments = std::vector<juce::OSCArgument>;

juce::OSCMessage messageOf (const char* address, const Arguments& arguments)
{
    // The braces are needed: with parentheses this line would declare a function.
    // OSCAddressPattern throws on a malformed address, so the tables hold only addresses that it
    // accepts, the wildcard one included.
    juce::OSCMessage message { juce::OSCAddressPattern (address) };

    for (const auto& argument : arguments)
        message.addArgument (argument);

    return message;
}

// These three fix the argument's OSC type, string, int32 or float32, which the tables depend on:
// the text "1" and the number 1 take different paths to the same scene.
juce::OSCArgument text (const char* value)    { return juce::OSCArgument (juce::String (value)); }
juce::OSCArgument whole (int value)           { return juce::OSCArgument ((juce::int32) value); }
juce::OSCArgument real (float value)          { return juce::OSCArgument (value); }

// Neither can be clamped or rounded to a usable value, so the cases expect a message carrying one
// to change nothing.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

/** Two racks (rack 1 with a plug-in in slot 1, rack 2 at -3 dB) and four scenes, none current. */
class OscReceive : public testing::Test
{
protected:
    // The component starts with one rack, and this adds the second. Gain and plug-in are set
    // before the scenes are stored, so all four scenes hold the starting state. A recall then
    // changes only the current scene and the recall count, and a table row needn't list rack
    // values.
    OscReceive()
    {
        main.getShow().getEngine().addRack ({});
        rack (1).gainDb = -3.0f;
        main.getShow().getEngine().installPlugin (rack (0), 0, std::make_unique<orvo::test::TestProcessor>(), {});

        for (auto* name : { "Intro", "Verse", "Chorus", "Outro" })
        {
            main.getShow().getScenes().storeNewScene();
            // A new scene goes to the end, so the last child is the one just stored.
            main.getShow().getEngine().getScenes().getChild (main.getShow().getScenes().sceneCount() - 1).setProperty (orvo::session::name, name, nullptr);
        }

        // Storing makes a scene current, and this undoes it. From there both next and prev lead to
        // the first scene, as their rows expect.
        main.getShow().getScenes().sessionReplaced();
    }

    // Counts from 0, so rack (1) is the one addressed as "/orvorack/rack/2".
    RackEngine::Rack& rack (int index)      { return main.getShow().getEngine().getRackForTests (index); }

    /** Everything a received command may change, by name. */
    std::map<juce::String, juce::String> hostState()
    {
        // Mute-all and chase are each read twice, from the button and from what it controls, so a
        // command that moved only one of them would show. Recalls and chase changes are counted as
        // events, which reveals a repeated recall even if the current scene stays the same. Slot 0
        // of the first rack must hold its plug-in, because its bypass is read without a check.
        std::map<juce::String, juce::String> state;
        state["current"] = juce::String (main.getShow().getScenes().getCurrentScene());
        state["recalls"] = juce::String ((int) sceneEvents.recalls.size());
        state["scenes"] = juce::String (main.getShow().getScenes().sceneCount());
        state["muteAll"] = juce::String ((int) main.getShow().getEngine().isMuteAllOn());
        state["muteAllButton"] = juce::String ((int) partsOf (main).muteAllButton.getToggleState());
        state["chase"] = juce::String ((int) partsOf (main).chaseButton.getToggleState());
        state["showChase"] = juce::String ((int) main.getShow().getScenes().isChaseOn());
        state["chaseChanges"] = juce::String ((int) sceneEvents.chaseChanges.size());
        state["bypass1.1"] = juce::String ((int) rack (0).slots[0]->bypass.load());
        state["slotsFilled"] = juce::String ((int) std::count_if (rack (0).slots.begin(), rack (0).slots.end(),
                                                                   [] (auto& slot) { return slot != nullptr; }));

        for (int i = 0; i < 2; ++i)
        {
            const auto n = juce::String (i + 1);
            state["gain" + n] = juce::String (rack (i).gainDb.load());
            state["mute" + n] = juce::String ((int) rack (i).mute.load());
            state["solo" + n] = juce::String ((int) rack (i).solo.load());
        }

        return state;
    }

    /** What changed between two states, as "key=value" in key order, space-separated. */
    static juce::String changes (const std::map<juce::String, juce::String>& before,
                                 const std::map<juce::String, juce::String>& after)
    {
        // Both maps come from hostState and so have the same keys; at() would throw for a missing
        // one. The value given is the one afterwards, not the difference: storing a fifth scene
        // yields "current=4 scenes=5". Keys follow the map's sorting, so the expected texts must
        // list them in that order.
        juce::StringArray changed;

        for (const auto& [key, value] : after)
            if (before.at (key) != value)
                changed.add (key + "=" + value);

        return changed.joinIntoString (" ");
    }

    // The order of these three counts: the configuration folder must exist before the component is
    // built, and sceneEvents attaches to scenes that main owns, so it comes last and is destroyed
    // first.
    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    orvo::test::SceneEvents sceneEvents { main.getShow().getScenes() };
};
} // namespace

// One fixture serves all rows, so each is measured between two snapshots and the state is put back
// afterwards. A new command that changes something else needs a line in hostState and one in the
// reset.
TEST_F (OscReceive, EachAddressChangesWhatItNamesAndNothingElse)
{
    struct Case { const char* address; Arguments arguments; bool chaseOn; const char* changed; };

    // Scene numbers become indices by subtracting 1: 2.5 rounds to 2 and gives current=1, 3.5
    // rounds to 4 and gives current=3. Text is read up to the first character that doesn't fit, so
    // " 2 scenes" is 2 and "loud" is 0. A missing argument or a colour also counts as 0, which
    // names no scene but is a valid gain of 0 dB. "1e39" is too large for a float and is ignored
    // like infinity, whereas a finite 20 is clamped to 12.
    const Case cases[] {
        // Scenes by number: rounded, halves to even, numbered from 1.
        { "/orvorack/scene/recall", { whole (1) }, false, "current=0 recalls=1" },
        { "/orvorack/scene/recall", { real (1.0f) }, false, "current=0 recalls=1" },
        { "/orvorack/scene/recall", { text ("1") }, false, "current=0 recalls=1" },
        { "/orvorack/scene/recall", { text (" 2 scenes") }, false, "current=1 recalls=1" },
        { "/orvorack/scene/recall", { whole (0) }, false, "" },
        { "/orvorack/scene/recall", {}, false, "" },
        { "/orvorack/scene/recall", { real (2.5f) }, false, "current=1 recalls=1" },
        { "/orvorack/scene/recall", { real (3.5f) }, false, "current=3 recalls=1" },
        { "/orvorack/scene/recall", { real (1.49f) }, false, "current=0 recalls=1" },
        { "/orvorack/scene/recall", { whole (5) }, false, "" },
        { "/orvorack/scene/recall", { whole (-1) }, false, "" },
        { "/orvorack/scene/recall", { real (3.0e9f) }, false, "" },
        { "/orvorack/scene/recall", { real (notANumber) }, false, "" },
        { "/orvorack/scene/recall", { text ("inf") }, false, "" },
        { "/orvorack/scene/recall", { whole (2), whole (4) }, false, "current=1 recalls=1" },

        // Scenes by name, ignoring case; only a string names one.
        { "/orvorack/scene/name", { text ("chORUS") }, false, "current=2 recalls=1" },
        { "/orvorack/scene/name", { text ("Nobody") }, false, "" },
        { "/orvorack/scene/name", { whole (3) }, false, "" },
        { "/orvorack/scene/name", {}, false, "" },

        // Stepping and storing, as the buttons do.
        { "/orvorack/scene/next", {}, false, "current=0 recalls=1" },
        { "/orvorack/scene/prev", {}, false, "current=0 recalls=1" },
        { "/orvorack/scene/store", { whole (7) }, false, "current=4 scenes=5" },
        { "/orvorack/scene/other", {}, false, "" },

        // Rack gain within -60 ... +12 dB; numbers as atoi reads them.
        { "/orvorack/rack/2/gain", { whole (20) }, false, "gain2=12" },
        { "/orvorack/rack/2/gain", { whole (-100) }, false, "gain2=-60" },
        { "/orvorack/rack/2/gain", { text ("-6.5") }, false, "gain2=-6.5" },
        { "/orvorack/rack/2/gain", { text ("loud") }, false, "gain2=0" },
        { "/orvorack/rack/2/gain", {}, false, "gain2=0" },
        { "/orvorack/rack/+2/gain", { real (-1.25f) }, false, "gain2=-1.25" },
        { "/orvorack/rack/2/gain", { real (notANumber) }, false, "" },
        { "/orvorack/rack/2/gain", { real (-infinity) }, false, "" },
        { "/orvorack/rack/2/gain", { text ("NaN") }, false, "" },
        { "/orvorack/rack/2/gain", { text ("1e39") }, false, "" },
        { "/orvorack/rack/2/gain", { juce::OSCArgument (juce::OSCColour::fromInt32 (5)) }, false, "gain2=0" },

        // Mute and solo above one half; racks 1 ... 2 only.
        { "/orvorack/rack/1/mute", { whole (1) }, false, "mute1=1" },
        { "/orvorack/rack/1/mute", { real (0.51f) }, false, "mute1=1" },
        { "/orvorack/rack/1/mute", { real (0.5f) }, false, "" },
        { "/orvorack/rack/1/mute", { real (notANumber) }, false, "" },
        { "/orvorack/rack/1/mute", { text ("inf") }, false, "" },
        { "/orvorack/rack/1x/mute", { whole (1) }, false, "mute1=1" },
        { "/orvorack/rack/0/mute", { whole (1) }, false, "" },
        { "/orvorack/rack/one/mute", { whole (1) }, false, "" },
        { "/orvorack/rack/3/mute", { whole (1) }, false, "" },
        { "/orvorack/rack/99999999999999999999/mute", { whole (1) }, false, "" },
        { "/orvorack/rack/-1/mute", { whole (1) }, false, "" },
        { "/orvorack/rack/2/solo", { whole (1) }, false, "solo2=1" },
        { "/orvorack/rack/2/solo", { real (infinity) }, false, "" },
        { "/orvorack/rack/*/mute", { whole (1) }, false, "" },

        // Bypass of a slot that holds a plug-in; slots 1 ... 8.
        { "/orvorack/rack/1/slot/1/bypass", { whole (1) }, false, "bypass1.1=1" },
        { "/orvorack/rack/1/slot/1/bypass", { real (notANumber) }, false, "" },
        { "/orvorack/rack/1/slot/2/bypass", { whole (1) }, false, "" },
        { "/orvorack/rack/1/slot/9/bypass", { whole (1) }, false, "" },
        { "/orvorack/rack/1/slot/0/bypass", { whole (1) }, false, "" },
        { "/orvorack/rack/1/slot/1/enable", { whole (1) }, false, "" },

        // The global mute and the chase.
        { "/orvorack/muteall", { whole (1) }, false, "muteAll=1 muteAllButton=1" },
        { "/orvorack/muteall", { text ("nan") }, false, "" },
        { "/orvorack/MUTEALL", { whole (1) }, false, "" },
        { "/orvorack/muteall/", { whole (1) }, false, "muteAll=1 muteAllButton=1" },
        { "/orvorack/tc/chase", { whole (1) }, false, "chase=1 chaseChanges=1 showChase=1" },
        { "/orvorack/tc/chase", { whole (1) }, true, "" },
        { "/orvorack/tc/chase", { whole (0) }, true, "chase=0 chaseChanges=1 showChase=0" },
        { "/orvorack/tc/chase", { real (notANumber) }, true, "" },
        { "/orvorack/tc/chase", { text ("-inf") }, true, "" },

        // Other addresses.
        { "/orvorack/ping", {}, false, "" },
        { "/OrvoRack/muteall", { whole (1) }, false, "" },
        { "/muteall", { whole (1) }, false, "" },
        { "/orvorack", { whole (1) }, false, "" },
    };

    for (const auto& c : cases)
    {
        const auto message = messageOf (c.address, c.arguments);
        SCOPED_TRACE (orvo::osc::messageText (message));

        // Chase is set here, before the snapshot, and isn't reset at the end of a case. The row
        // order therefore matters: the row that switches chase off finds it on from the rows
        // before, so its count of changes starts at 0 and ends at 1.
        main.getShow().getScenes().setChaseOn (c.chaseOn);
        const auto before = hostState();

        // The message is handled within this call, so the state can be compared straight away
        // without running the message loop.
        main.getRemote().handleOsc (message);

        EXPECT_EQ (changes (before, hostState()), c.changed);
        EXPECT_EQ (main.getRemote().getLastMessage(), orvo::osc::messageText (message)) << "every message is shown as the last";

        // Back to the start for the next case.
        while (main.getShow().getScenes().sceneCount() > 4)
            main.getShow().getEngine().getScenes().removeChild (4, nullptr);

        // Follows the removal of extra scenes, since a store leaves index 4 current, which no
        // longer exists once four scenes are left.
        main.getShow().getScenes().sessionReplaced();
        // Goes through the controls, not the engine alone, so the button is released as well. The
        // later mute-all row expects both to change.
        main.getShow().getControls().setMuteAll (false);
        rack (0).slots[0]->bypass = false;

        for (int i = 0; i < 2; ++i)
        {
            rack (i).gainDb = i == 1 ? -3.0f : 0.0f;
            rack (i).mute = false;
            rack (i).solo = false;
        }

        // Cleared last, so that events caused by the reset itself don't count in the next case.
        sceneEvents.recalls.clear();
        sceneEvents.chaseChanges.clear();
    }
}

TEST_F (OscReceive, TheLastMessageShowsTheAddressAndEveryArgument)
{
    // Covers each kind of argument: whole numbers plain, floats with two decimals (0.126 becomes
    // 0.13), strings without quotes, a blob as "?". Addresses that the host doesn't act on are
    // shown as well, in the case they were sent in.
    struct Case { const char* address; Arguments arguments; const char* shown; };

    juce::MemoryBlock blob ("ab", 2);

    for (const auto& c : { Case { "/orvorack/MUTEALL", { whole (1) }, "/orvorack/MUTEALL 1" },
                           Case { "/orvorack/rack/1/gain", { real (-6.5f) }, "/orvorack/rack/1/gain -6.50" },
                           Case { "/orvorack/scene/name", { text ("Big Finale") }, "/orvorack/scene/name Big Finale" },
                           Case { "/orvorack/ping", {}, "/orvorack/ping" },
                           Case { "/light/cue", { whole (-3), real (0.126f), juce::OSCArgument (blob), text ("go") },
                                  "/light/cue -3 0.13 ? go" } })
    {
        main.getRemote().handleOsc (messageOf (c.address, c.arguments));
        EXPECT_EQ (main.getRemote().getLastMessage(), c.shown);
    }
}

TEST_F (OscReceive, ABundleIsHandledAtOnceInItsOrderNestedBundlesIncluded)
{
    // Built from the inside out, because addElement stores a copy: whatever is added to a bundle
    // after it has been nested wouldn't reach the outer one.
    juce::OSCBundle innermost;
    innermost.addElement (messageOf ("/orvorack/scene/name", { text ("intro") }));

    juce::OSCBundle nested;
    nested.addElement (messageOf ("/orvorack/scene/prev", {}));
    nested.addElement (innermost);

    juce::OSCBundle bundle;
    bundle.addElement (messageOf ("/orvorack/muteall", { whole (1) }));
    bundle.addElement (messageOf ("/orvorack/scene/recall", { whole (3) }));
    bundle.addElement (nested);
    bundle.addElement (messageOf ("/orvorack/scene/next", {}));

    // Recall 3 gives index 2, prev 1, the name "intro" 0 and next 1. Were the nested bundles left
    // until after the outer messages, the recalls would be 2, 3, 2, 0, so the list proves the
    // order as well as the count.
    main.getRemote().oscBundleReceived (bundle);

    EXPECT_TRUE (main.getShow().getEngine().isMuteAllOn());
    EXPECT_EQ (sceneEvents.recalls, (std::vector<int> { 2, 1, 0, 1 })) << "recall 3, prev, the name, next";
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 1);
    EXPECT_EQ (main.getRemote().getLastMessage(), "/orvorack/scene/next");
}
