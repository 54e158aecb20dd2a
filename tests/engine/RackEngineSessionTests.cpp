// The session document with real plug-ins: building it from the engine, writing and reading
// it as the framework does, and loading it back with its asynchronous plug-in creation.

#include "support/EngineFixtures.h"
#include "show/ShowControls.h"
#include "support/MessagePump.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <thread>

using namespace orvo::test;

namespace
{
/** Writes the tree as the framework writes XML and reads it back as the framework reads it. */
juce::ValueTree throughFile (const juce::ValueTree& session)
{
    // The temporary file is deleted when this function returns, so it is parsed before that. Going
    // through XML also turns every property into text, so a loader given this tree meets the
    // strings a real file yields and not the ints and bools the engine wrote.
    juce::TemporaryFile file (".orvorack");
    EXPECT_TRUE (orvo::test::writeSession (session, file.getFile()));
    const auto text = file.getFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << "the framework's declaration";
    EXPECT_TRUE (text.contains ("\r\n")) << "the framework's line ends";
    return juce::ValueTree::fromXml (*juce::parseXML (file.getFile()));
}

//==============================================================================
/** An engine with the framework's plug-in formats and a known-plug-in list holding the gain
    and pass plug-ins. */
class RackEngineSession : public testing::Test
{
protected:
    RackEngineSession()
    {
        // The engine member has already been constructed when this body runs, so it was given
        // empty formats and an empty list. The additions reach it because it works with these very
        // objects and not with copies.
        formats.addDefaultFormats();
        known.addType (gainPlugin());
        known.addType (passPlugin());
    }

    RackEngine::Rack& addRack (RackEngine& target, const juce::String& name)
    {
        // The new rack is found as the last one, which relies on the engine appending racks at the
        // end.
        target.addRack (name);
        return target.getRackForTests (target.getRacks().size() - 1);
    }

    juce::AudioPluginInstance& load (RackEngine& target, RackEngine::Rack& rack, int slotIndex,
                                     const juce::PluginDescription& description)
    {
        // The qualified name is needed because the fixture's own loadAndWait hides the one in the
        // namespace. The check below is an EXPECT since ASSERT macros work only in functions
        // returning void; a failed load therefore still goes on to the last line, which needs the
        // slot to be filled.
        const auto outcome = orvo::test::loadAndWait (target, rack, slotIndex, description);
        EXPECT_TRUE (outcome.loaded) << outcome.error;
        return *rack.slots[(size_t) slotIndex]->instance;
    }

    /** Loads the session and runs the message loop until done; nothing when done never came. */
    std::optional<juce::StringArray> loadAndWait (RackEngine& target, const juce::ValueTree& session)
    {
        // The result is shared with the callback, so a done that comes after the wait has given up
        // still writes to living memory. An optional without a value means that done never came;
        // one holding an empty list means that it came and reported no failure.
        auto result = std::make_shared<std::optional<juce::StringArray>>();
        target.loadSession (session, [result] (juce::StringArray failures) { *result = failures; });
        orvo::test::pumpUntil ([&] { return result->has_value(); });
        return *result;
    }

    // Members are destroyed in reverse order, so the engine has to stay declared after the formats
    // and the list it uses.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    RackEngine engine { formats, known };
};
} // namespace

//==============================================================================
TEST_F (RackEngineSession, SaveAndLoadReproduceTheShow)
{
    // The source is a second engine on the same formats and list, so whatever the fixture's engine
    // holds after the load can only have come from the document.
    RackEngine source (formats, known);
    source.setMuteAll (true);

    auto& vox = addRack (source, "Vox");
    vox.input = RackEngine::firstInputPair;
    vox.output = 1;
    vox.gainDb = -3.5f;
    vox.mute = true;

    auto& keys = addRack (source, "Keys");
    keys.input = 1;
    keys.output = 0;
    keys.gainDb = 2.25f;
    keys.solo = true;

    // The two gains differ from each other and from the plug-in's default of 1, so a state that
    // was lost or given to the wrong plug-in shows up. Both are exact in binary.
    setGain (load (source, vox, 0, gainPlugin()), 0.25f);
    vox.slots[0]->bypass = true;
    load (source, vox, 5, passPlugin());
    setGain (load (source, keys, 7, gainPlugin()), 0.75f);

    auto intro = source.captureScene ("Intro");
    intro.setProperty ("tc", "00:01:00:00", nullptr);
    source.getScenes().appendChild (intro, nullptr);
    // The second scene is captured at -1 dB and the rack then goes back to 2.25 dB. The saved rack
    // and the saved scene thus disagree, which lets the recall at the end prove that it read the
    // scene.
    keys.gainDb = -1.0f;
    source.getScenes().appendChild (source.captureScene ("Outro"), nullptr);
    keys.gainDb = 2.25f;

    const auto saved = source.getSession();
    EXPECT_EQ (saved.getPropertyName (0).toString(), "version");
    EXPECT_EQ (saved.getPropertyName (1).toString(), "muteAll");

    const auto failures = loadAndWait (engine, throughFile (saved));
    ASSERT_TRUE (failures.has_value()) << "done never came";
    EXPECT_TRUE (failures->isEmpty()) << failures->joinIntoString ("\n");
    EXPECT_FALSE (engine.isLoadingSession());

    EXPECT_TRUE (engine.isMuteAllOn());
    ASSERT_EQ (engine.getRacks().size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& expected = source.getRackForTests (i);
        const auto& loaded = engine.getRackForTests (i);
        SCOPED_TRACE (expected.name);

        EXPECT_EQ (loaded.id, expected.id);
        EXPECT_EQ (loaded.name, expected.name);
        EXPECT_EQ (loaded.input.load(), expected.input.load());
        EXPECT_EQ (loaded.output.load(), expected.output.load());
        EXPECT_FLOAT_EQ (loaded.gainDb.load(), expected.gainDb.load());
        EXPECT_EQ (loaded.mute.load(), expected.mute.load());
        EXPECT_EQ (loaded.solo.load(), expected.solo.load());

        for (int s = 0; s < RackEngine::numSlots; ++s)
        {
            const auto& want = expected.slots[(size_t) s];
            const auto& got = loaded.slots[(size_t) s];
            // This has to be an ASSERT: past it both slots are empty or both are filled, so the
            // null check on one of them covers the other.
            ASSERT_EQ (got != nullptr, want != nullptr) << "slot " << s;

            if (want == nullptr)
                continue;

            EXPECT_EQ (got->description.createIdentifierString(), want->description.createIdentifierString());
            EXPECT_EQ (got->bypass.load(), want->bypass.load());
            // The states are compared as the text a save would write, taken from each live
            // plug-in, so this covers the plug-in's whole state and not just its gain.
            EXPECT_EQ (RackEngine::slotState (*got, loaded.id, s).getProperty ("state"),
                       RackEngine::slotState (*want, expected.id, s).getProperty ("state"));
        }
    }

    EXPECT_FLOAT_EQ (gainOf (*engine.getRacks()[0]->slots[0]->instance), 0.25f);
    EXPECT_FLOAT_EQ (gainOf (*engine.getRacks()[1]->slots[7]->instance), 0.75f);

    ASSERT_EQ (engine.getScenes().getNumChildren(), 2);
    EXPECT_EQ (engine.getScenes().getChild (0).getProperty ("name").toString(), "Intro");
    EXPECT_EQ (engine.getScenes().getChild (0).getProperty ("tc").toString(), "00:01:00:00");
    EXPECT_EQ (engine.getScenes().getChild (1).getProperty ("name").toString(), "Outro");
    EXPECT_FALSE (engine.getScenes().getChild (1).hasProperty ("tc"));

    // The loaded engine writes the same document again, and its scenes still recall.
    EXPECT_TRUE (engine.getSession().isEquivalentTo (saved));
    // This is "Outro": the rack was loaded at 2.25 dB and has to move to the scene's -1 dB, which
    // also needs the rack identities in the scene to match those of the loaded racks.
    orvo::ShowControls (engine).recallScene (engine.getScenes().getChild (1));
    EXPECT_FLOAT_EQ (engine.getRacks()[1]->gainDb.load(), -1.0f);
}

//==============================================================================
TEST_F (RackEngineSession, RackIdentitiesAreKeptUnlessTheyRepeatOrAreNotPositive)
{
    constexpr auto maxInt = std::numeric_limits<int>::max();

    // An identity is kept when it is positive, not above maxRackId and the first of its kind. The
    // others are numbered upwards from one above the highest kept, or from 1 when none is kept. In
    // { 3, 3, 0, -4 } only the first 3 stays, so the rest become 4, 5 and 6 and the next rack gets
    // 7. In { "abc", 2 } the 2 is kept although it comes later, so the first rack becomes 3.
    struct Case { std::vector<juce::var> fileIds; std::vector<int> loadedIds; int nextRackId; };
    const Case cases[] {
        { { 1, 5, 2 },                { 1, 5, 2 },    6 },
        { { 3, 3, 0, -4 },            { 3, 4, 5, 6 }, 7 },
        { { "abc", 2 },               { 3, 2 },       4 },
        { { maxInt, 1 },              { 2, 1 },       3 },
        // Near the top of int a repeated identity used to overflow nextRackId.
        { { maxInt - 1, maxInt - 1 }, { 1, 2 },       3 },
        { { 2000000000, 5 },          { 6, 5 },       7 },
        { { "99999999999999999999", 4 }, { 5, 4 },    6 },
        { { RackEngine::maxRackId, RackEngine::maxRackId }, { RackEngine::maxRackId, RackEngine::maxRackId + 1 },
          RackEngine::maxRackId + 2 },
    };

    // All rows go through one engine, so each load also has to start the numbering anew: the fifth
    // row expects 1 and 2 although earlier rows have already used higher identities.
    for (const auto& c : cases)
    {
        juce::ValueTree session ("ORVORACK");

        for (const auto& fileId : c.fileIds)
            session.appendChild (rackTree (fileId), nullptr);

        SCOPED_TRACE (session.toXmlString());
        ASSERT_TRUE (loadAndWait (engine, throughFile (session)).has_value());

        std::vector<int> ids;

        for (auto* rack : engine.getRacks())
            ids.push_back (rack->id);

        EXPECT_EQ (ids, c.loadedIds);

        engine.addRack ({});
        EXPECT_EQ (engine.getRacks().getLast()->id, c.nextRackId) << "a rack added afterwards takes the next identity";
    }
}

TEST_F (RackEngineSession, RacksWithTheSameIdentityEachReceiveTheirOwnPlugins)
{
    // The plug-ins sit in different slots on purpose. If both were delivered by the file's
    // identity 3, the second would land in the first rack's free slot 1, where it is easy to see,
    // instead of competing for slot 0.
    auto first = rackTree (3, "First");
    first.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.25f)), nullptr);
    auto second = rackTree (3, "Second");
    second.appendChild (slotTree (gainPlugin(), 1, gainStateText (0.75f)), nullptr);

    ASSERT_TRUE (loadAndWait (engine, sessionOf ({ first, second })).has_value());
    ASSERT_EQ (engine.getRacks().size(), 2);

    auto& firstRack = engine.getRackForTests (0);
    auto& secondRack = engine.getRackForTests (1);
    EXPECT_NE (firstRack.id, secondRack.id);
    ASSERT_NE (firstRack.slots[0], nullptr);
    EXPECT_EQ (firstRack.slots[1], nullptr) << "the second rack's plug-in went into the first";
    ASSERT_NE (secondRack.slots[1], nullptr);
    EXPECT_FLOAT_EQ (gainOf (*firstRack.slots[0]->instance), 0.25f);
    EXPECT_FLOAT_EQ (gainOf (*secondRack.slots[1]->instance), 0.75f);
}

TEST_F (RackEngineSession, NonFiniteNumbersAndDamagedStatesReadAsDefaults)
{
    // The last value is an ordinary one. Without it the test would also pass if the loader ignored
    // "gain" and left every rack at 0.
    for (auto* gain : { "nan", "inf", "-inf", "1e999", "-7.25" })
    {
        SCOPED_TRACE (gain);
        const auto xml = juce::String ("<ORVORACK version=\"1\"><RACK id=\"1\" gain=\"") + gain + "\"/></ORVORACK>";

        ASSERT_TRUE (loadAndWait (engine, juce::ValueTree::fromXml (xml)).has_value());
        ASSERT_EQ (engine.getRacks().size(), 1);
        EXPECT_FLOAT_EQ (engine.getRacks()[0]->gainDb.load(), juce::String (gain) == "-7.25" ? -7.25f : 0.0f);
    }

    // A byte count the state text cannot hold must not make the loader allocate it.
    auto rack = rackTree (1);
    // Four characters of six bits hold 3 bytes, against more than four thousand million announced.
    // The plug-in itself still loads and only its state is dropped, so its gain stays at the
    // default of 1.
    rack.appendChild (slotTree (gainPlugin(), 0, "4294967295.AAAA"), nullptr);
    ASSERT_TRUE (loadAndWait (engine, sessionOf ({ rack })).has_value());
    ASSERT_NE (engine.getRacks()[0]->slots[0], nullptr);
    EXPECT_FLOAT_EQ (gainOf (*engine.getRacks()[0]->slots[0]->instance), 1.0f) << "the plug-in keeps its default state";
}

// Channel numbers beyond any device used to index far outside the callback's channel arrays,
// and a huge gain reached the outputs as inf. What is read is what is written back.
TEST_F (RackEngineSession, RackValuesAreReadIntoTheirRanges)
{
    const auto longName = juce::String::repeatedString ("n", 300);

    // Inputs up to 1999 and outputs up to 999 are kept. A number outside that becomes noInput or
    // noOutput and is not moved to the nearest channel. A missing attribute is another matter:
    // without "output" the rack goes to output 0, while "-3" gives noOutput. Gains, in contrast,
    // are limited to the nearest end, so "12.5" becomes 12 while "-70.5" stays. The name of 300
    // characters is cut to 256.
    struct Case { juce::String attributes; int input, output; float gainDb; juce::String name; };
    const Case cases[] {
        { "input=\"2000000000\"",          RackEngine::noInput, 0, 0.0f, {} },
        { "input=\"99999999999999999999\"", RackEngine::noInput, 0, 0.0f, {} },
        { "input=\"2000\"",                RackEngine::noInput, 0, 0.0f, {} },
        { "input=\"-7\"",                  RackEngine::noInput, 0, 0.0f, {} },
        { "input=\"999\"",                 999, 0, 0.0f, {} },
        { "input=\"1000\"",                1000, 0, 0.0f, {} },
        { "input=\"1999\"",                1999, 0, 0.0f, {} },
        { "output=\"1500000000\"",         RackEngine::noInput, RackEngine::noOutput, 0.0f, {} },
        { "output=\"1000\"",               RackEngine::noInput, RackEngine::noOutput, 0.0f, {} },
        { "output=\"-3\"",                 RackEngine::noInput, RackEngine::noOutput, 0.0f, {} },
        { "output=\"999\"",                RackEngine::noInput, 999, 0.0f, {} },
        { "gain=\"1000\"",                 RackEngine::noInput, 0, 12.0f, {} },
        { "gain=\"12.5\"",                 RackEngine::noInput, 0, 12.0f, {} },
        { "gain=\"-1000\"",                RackEngine::noInput, 0, -80.0f, {} },
        { "gain=\"-70.5\"",                RackEngine::noInput, 0, -70.5f, {} },
        { "name=\"" + longName + "\"",     RackEngine::noInput, 0, 0.0f, longName.substring (0, 256) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes.substring (0, 40));
        const auto xml = "<ORVORACK version=\"1\"><RACK id=\"1\" " + c.attributes + "/></ORVORACK>";

        ASSERT_TRUE (loadAndWait (engine, juce::ValueTree::fromXml (xml)).has_value());
        ASSERT_EQ (engine.getRacks().size(), 1);
        const auto& rack = engine.getRackForTests (0);
        EXPECT_EQ (rack.input.load(), c.input);
        EXPECT_EQ (rack.output.load(), c.output);
        EXPECT_FLOAT_EQ (rack.gainDb.load(), c.gainDb);
        EXPECT_EQ (rack.name, c.name);

        // The session is built anew from the engine, so it has to hold the limited values: a file
        // with gain "1000" is saved again with 12.
        const auto written = engine.getSession().getChildWithName ("RACK");
        EXPECT_EQ ((int) written.getProperty ("input"), c.input);
        EXPECT_EQ ((int) written.getProperty ("output"), c.output);
        EXPECT_FLOAT_EQ ((float) (double) written.getProperty ("gain"), c.gainDb);
        EXPECT_EQ (written.getProperty ("name").toString(), c.name);
    }
}

// A "SLOT" without "index" reads as the first slot, as a plain integer would; an index outside
// the chain puts the plug-in nowhere.
TEST_F (RackEngineSession, SlotIndexIsReadAsAPlainInteger)
{
    // An expected -1 equals no slot number in the loop below, so it means that every slot has to
    // stay empty. "4294967296" is 2 to the power of 32, whose low 32 bits are all zero: cutting it
    // down to an int would put the plug-in into slot 0.
    const std::pair<juce::var, int> cases[] { { {}, 0 }, { "3", 3 }, { "7", 7 }, { "8", -1 }, { "-1", -1 },
                                              { "4294967296", -1 } };

    for (const auto& [index, expected] : cases)
    {
        SCOPED_TRACE (index.isVoid() ? "no index" : index.toString());
        auto slot = slotTree (gainPlugin(), 0);

        if (index.isVoid())
            slot.removeProperty ("index", nullptr);
        else
            slot.setProperty ("index", index, nullptr);

        auto rack = rackTree (1);
        rack.appendChild (slot, nullptr);
        const auto failures = loadAndWait (engine, sessionOf ({ rack }));
        ASSERT_TRUE (failures.has_value());
        // An index outside the chain is not reported either: the plug-in is left out without a
        // failure line.
        EXPECT_TRUE (failures->isEmpty());

        for (int i = 0; i < RackEngine::numSlots; ++i)
            EXPECT_EQ (engine.getRacks()[0]->slots[(size_t) i] != nullptr, i == expected) << "slot " << i;
    }
}

//==============================================================================
// Every plug-in but the troubled one loads, and the troubled one is one failure line. Only
// plug-ins of the known-plug-in list that are not excluded are ever run. A plug-in that could
// not be created keeps its "SLOT" in its place: saves and scenes carry it on unchanged.
TEST_F (RackEngineSession, AnUnloadablePluginIsOneFailureLineAndTheRestLoads)
{
    const auto savedState = gainStateText (0.5f);
    // Only the name and the file differ from the real gain plug-in. The list can therefore offer
    // the ghost, and it is the creation that fails, not the look-up.
    auto ghost = gainPlugin();
    ghost.name = "Ghost";
    ghost.fileOrIdentifier = "/nonexistent/Ghost.vst3";

    struct Case
    {
        const char* what;
        std::function<void (juce::KnownPluginList&)> prepareList;
        // This is a function because a ValueTree is a handle to shared data and can have only one
        // parent. Each call builds a new tree, so the one compared later is not the one that went
        // into the session.
        std::function<juce::ValueTree()> troubledSlot;
        juce::String expectedLine;      // empty: no line at all
    };

    // The excluded plug-in is still in the list, since its row only adds the exclusion, so being
    // listed is not enough to be run. The ghost's line is given only up to the bracket, because
    // the reason after it is the error text of the failed creation.
    const Case cases[] {
        { "not in the plug-in list",
          [] (juce::KnownPluginList& list) { list.removeType (passPlugin()); },
          [savedState] { return slotTree (passPlugin(), 1, savedState, true); },
          "Vox : Orvo Test Pass (not in the plug-in list: scan it first)" },
        { "excluded from the plug-in list",
          [] (juce::KnownPluginList& list) { list.addToBlacklist (passPlugin().fileOrIdentifier); },
          [savedState] { return slotTree (passPlugin(), 1, savedState, true); },
          "Vox : Orvo Test Pass (not in the plug-in list: scan it first)" },
        { "known but not installed",
          [ghost] (juce::KnownPluginList& list) { list.addType (ghost); },
          [ghost, savedState] { return slotTree (ghost, 1, savedState, true); },
          "Vox : Ghost (" },
        { "no readable description",
          [] (juce::KnownPluginList&) {},
          [] { auto slot = slotTree (passPlugin(), 1); slot.removeAllChildren (nullptr); return slot; },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::KnownPluginList list;
        list.addType (gainPlugin());
        list.addType (passPlugin());
        c.prepareList (list);
        RackEngine target (formats, list);

        auto vox = rackTree (1, "Vox");
        vox.appendChild (slotTree (gainPlugin(), 0), nullptr);
        vox.appendChild (c.troubledSlot(), nullptr);

        const auto failures = loadAndWait (target, sessionOf ({ vox }));
        ASSERT_TRUE (failures.has_value());
        ASSERT_EQ (target.getRacks().size(), 1);
        EXPECT_NE (target.getRacks()[0]->slots[0], nullptr) << "the other plug-in loads";

        // Without its description child the slot names no plug-in that could be created or kept,
        // so it stays empty and nothing is reported.
        if (c.expectedLine.isEmpty())
        {
            EXPECT_EQ (target.getRacks()[0]->slots[1], nullptr);
            EXPECT_TRUE (failures->isEmpty()) << failures->joinIntoString ("\n");
            continue;
        }

        const auto& kept = target.getRacks()[0]->slots[1];
        ASSERT_NE (kept, nullptr);
        EXPECT_TRUE (kept->isMissing());
        // Child 1 is the troubled slot because slot 0 is filled too and comes first. If the
        // plug-in in slot 0 had not loaded or been kept, the position would no longer match the
        // index.
        EXPECT_TRUE (target.getSession().getChildWithName ("RACK").getChild (1).isEquivalentTo (c.troubledSlot()))
            << "written back as it was read";

        const auto sceneSlot = target.captureScene ("S").getChild (0).getChild (1);
        EXPECT_EQ ((int) sceneSlot.getProperty ("index"), 1);
        EXPECT_EQ (sceneSlot.getProperty ("uid"), c.troubledSlot().getProperty ("uid"));
        EXPECT_EQ (sceneSlot.getProperty ("state"), c.troubledSlot().getProperty ("state"));

        ASSERT_EQ (failures->size(), 1) << failures->joinIntoString ("\n");
        EXPECT_TRUE ((*failures)[0].startsWith (c.expectedLine)) << (*failures)[0];

        // Only the ghost's expected line ends with the bracket. The prefix alone would also accept
        // the message for an unlisted plug-in, so that reason is ruled out here.
        if (c.expectedLine.endsWith ("("))
        {
            EXPECT_FALSE ((*failures)[0].contains ("not in the plug-in list")) << (*failures)[0];
        }
    }
}

// With someone to check them, the plug-ins the list lacks are handed over, not reported; an
// excluded one stays a failure line, since the user's exclusion is not checked away.
TEST_F (RackEngineSession, PluginsTheListLacksGoToTheirCheckerAndExcludedOnesStayFailures)
{
    known.removeType (passPlugin());
    known.removeType (gainPlugin());
    // The counter plug-in is both unlisted and excluded, and the exclusion has to win: it gets the
    // failure line and is not among the plug-ins handed over.
    known.addToBlacklist (counterPlugin().fileOrIdentifier);

    juce::Array<juce::PluginDescription> handedOver;
    int calls = 0;
    engine.onPluginsNotListed = [&] (const juce::Array<juce::PluginDescription>& plugins) { ++calls; handedOver = plugins; };

    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (passPlugin(), 0), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 1), nullptr);
    vox.appendChild (slotTree (counterPlugin(), 2), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 3), nullptr);
    const auto failures = loadAndWait (engine, sessionOf ({ vox }));

    ASSERT_TRUE (failures.has_value());
    EXPECT_EQ (*failures, juce::StringArray ("Vox : Orvo Test Counter (not in the plug-in list: scan it first)"));
    // The checker is called once with everything, not once per plug-in. The list follows the slots
    // and keeps duplicates: slots 1 and 3 both want the gain plug-in, so with slot 0 there are
    // three entries.
    EXPECT_EQ (calls, 1);
    ASSERT_EQ (handedOver.size(), 3) << "one per slot";
    EXPECT_EQ (handedOver[0].createIdentifierString(), passPlugin().createIdentifierString());
    EXPECT_EQ (handedOver[1].createIdentifierString(), gainPlugin().createIdentifierString());
    EXPECT_EQ (handedOver[2].createIdentifierString(), gainPlugin().createIdentifierString());

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (engine.getRacks()[0]->slots[(size_t) i]->isMissing()) << "slot " << i << " waits in its place";
}

TEST_F (RackEngineSession, SessionWithoutPluginsIsDoneBeforeLoadReturns)
{
    auto scenes = juce::ValueTree ("SCENES");
    scenes.appendChild (juce::ValueTree ("SCENE"), nullptr);
    auto session = sessionOf ({ rackTree (1, "A"), rackTree (2, "B") });
    session.appendChild (scenes, nullptr);

    int calls = 0;
    // The list starts with an entry, so finding it empty afterwards proves that done delivered an
    // empty list. No message loop runs between the load and the checks: with nothing to create,
    // done is called from within loadSession.
    juce::StringArray reported { "untouched" };
    engine.loadSession (session, [&] (juce::StringArray failures) { ++calls; reported = failures; });

    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (reported.isEmpty());
    EXPECT_FALSE (engine.isLoadingSession());
    EXPECT_EQ (engine.getRacks().size(), 2);
    EXPECT_EQ (engine.getScenes().getNumChildren(), 1);
}

TEST_F (RackEngineSession, RackRemovedDuringTheLoadReceivesNothingAndDoneStillComesOnce)
{
    auto doomed = rackTree (1, "Doomed");
    doomed.appendChild (slotTree (gainPlugin(), 0), nullptr);
    doomed.appendChild (slotTree (passPlugin(), 1), nullptr);
    auto survivor = rackTree (2, "Survivor");
    survivor.appendChild (slotTree (gainPlugin(), 0), nullptr);

    int calls = 0;
    engine.loadSession (sessionOf ({ doomed, survivor }), [&] (juce::StringArray) { ++calls; });
    // Creation is asynchronous and no message loop has run yet, so all three plug-ins are still to
    // come and the racks can be changed before any of them arrives.
    EXPECT_TRUE (engine.isLoadingSession());
    EXPECT_EQ (calls, 0);

    // Removing position 0 moves "Survivor" there and puts "Newcomer" at position 1, where
    // "Survivor" was. Plug-ins delivered by the position their rack had at the start would now go
    // to the wrong rack.
    engine.removeRack (0);
    engine.addRack ("Newcomer");

    ASSERT_TRUE (orvo::test::pumpUntil ([&] { return calls > 0; }));
    // The loop runs on after the first done, since a second call, for example from the removed
    // rack's plug-ins, could only come later.
    orvo::test::pumpMessages (100);

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (engine.isLoadingSession());
    ASSERT_EQ (engine.getRacks().size(), 2);
    EXPECT_NE (engine.getRacks()[0]->slots[0], nullptr);

    for (auto& slot : engine.getRacks()[1]->slots)
        EXPECT_EQ (slot, nullptr) << "a rack created during the load receives nothing";
}

TEST_F (RackEngineSession, EngineDestroyedDuringTheLoadNeverCallsDone)
{
    auto rack = rackTree (1);
    rack.appendChild (slotTree (gainPlugin(), 0), nullptr);

    bool called = false;
    // The engine is on the heap so that it can be destroyed in the middle of the load, while the
    // formats, the list and the flag live on. Running the loop afterwards gives the creation it
    // had begun time to finish with no engine to return to.
    auto doomed = std::make_unique<RackEngine> (formats, known);
    doomed->loadSession (sessionOf ({ rack }), [&] (juce::StringArray) { called = true; });
    doomed.reset();

    orvo::test::pumpMessages (500);
    EXPECT_FALSE (called);
}

TEST_F (RackEngineSession, PluginsOfAReplacedLoadNeverReachTheNextSession)
{
    // The next session's racks take the same identities as the replaced one's.
    const std::pair<const char*, std::function<void (RackEngine&)>> replacements[] {
        { "another load", [] (RackEngine& target) { target.loadSession (sessionOf ({ rackTree (1, "B") }), nullptr); } },
        { "a new session", [] (RackEngine& target) { target.clearSession(); target.addRack ("Rack 1"); } },
    };

    for (const auto& [what, replace] : replacements)
    {
        SCOPED_TRACE (what);
        auto rack = rackTree (1, "A");
        rack.appendChild (slotTree (gainPlugin(), 0), nullptr);

        bool called = false;
        engine.loadSession (sessionOf ({ rack }), [&] (juce::StringArray) { called = true; });
        // The replacement's rack also has identity 1, so the identity alone cannot tell the old
        // load's plug-in from one meant for the new rack. The replacement has no plug-ins of its
        // own, hence nothing is loading straight after it, even though the old creation may still
        // be under way.
        replace (engine);
        EXPECT_FALSE (engine.isLoadingSession());

        orvo::test::pumpMessages (500);

        ASSERT_EQ (engine.getRacks().size(), 1);
        EXPECT_EQ (engine.getRacks()[0]->id, 1);
        EXPECT_EQ (engine.getRacks()[0]->slots[0], nullptr);
        EXPECT_FALSE (called) << "the replaced session is gone";
    }
}

//==============================================================================
// With the plug-in list lost, a show must come back whole once the plug-ins are scanned again:
// each missing one loads into the slot it has now, with the state it has now (saved, or given
// by the last recalled scene), unless the user removed or replaced it meanwhile.
TEST_F (RackEngineSession, AMissingPluginLoadsWhenTheListOffersItAgain)
{
    // Only the pass plug-in is listed, so all three gain plug-ins become missing ones that wait in
    // slots 2, 4 and 6 with their saved states.
    juce::KnownPluginList list;
    list.addType (passPlugin());
    RackEngine target (formats, list);

    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 2, gainStateText (0.25f), true), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 4, gainStateText (0.5f)), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 6, gainStateText (0.5f)), nullptr);
    ASSERT_TRUE (loadAndWait (target, sessionOf ({ vox })).has_value());

    auto& rack = target.getRackForTests (0);

    for (const auto index : { 2, 4, 6 })
        ASSERT_TRUE (rack.slots[(size_t) index] != nullptr && rack.slots[(size_t) index]->isMissing()) << index;

    // Moved to slot 3 and given a scene's state; slot 4 replaced, slot 6 removed.
    {
        // The slots are changed under the rack's lock. Slot 3 was empty, so the swap moves the
        // missing plug-in there, together with its state and bypass, and leaves slot 2 empty.
        // Resetting slot 6 does what a removal by the user does: nothing is left there to be
        // filled later.
        const juce::ScopedLock sl (rack.lock);
        std::swap (rack.slots[2], rack.slots[3]);
        rack.slots[6].reset();
    }

    // The scene is captured after the move, so its first slot is number 3 and the recall finds the
    // missing plug-in there. The state goes from 0.25 to 0.75, which later tells the recalled
    // state from the saved one.
    auto scene = target.captureScene ("S");
    scene.getChild (0).getChild (0).setProperty ("state", gainStateText (0.75f), nullptr);
    orvo::ShowControls (target).recallScene (scene);
    EXPECT_EQ (target.getSession().getChildWithName ("RACK").getChild (0).getProperty ("state").toString(),
               gainStateText (0.75f)) << "the state it would have had";

    // The replacement has to be in place before the list offers the gain plug-in again, or slot 4
    // would still be waiting for it.
    ASSERT_TRUE (orvo::test::loadAndWait (target, rack, 4, passPlugin()).loaded);

    // Adding the type is all the test does: the list announces its change through the message
    // loop, and the missing plug-in has to load from that alone. The loop runs on once slot 3 is
    // filled, so that a plug-in wrongly loaded for slot 4 or 6 would have time to appear.
    list.addType (gainPlugin());
    ASSERT_TRUE (orvo::test::pumpUntil ([&] { return rack.slots[3] != nullptr && rack.slots[3]->instance != nullptr; }));
    orvo::test::pumpMessages (200);

    EXPECT_EQ (rack.slots[2], nullptr);
    EXPECT_FLOAT_EQ (gainOf (*rack.slots[3]->instance), 0.75f);
    EXPECT_TRUE (rack.slots[3]->bypass.load());
    EXPECT_EQ (rack.slots[4]->description.name, passPlugin().name) << "the replacement stays";
    EXPECT_EQ (rack.slots[6], nullptr) << "the removed one stays removed";
}

//==============================================================================
// A plug-in meant to be bypassed never processes a chunk, not even between its install and
// the end of the load: the audio thread may run at any point of a load.
TEST (RackEngineSessionBypass, BypassedPluginsNeverProcessAChunkWhileTheyLoad)
{
    // Either switch alone has to keep the plug-ins bypassed. The last row has neither and expects
    // processing, which shows that the chunks really do reach the plug-ins.
    struct Case { bool bypassAll, savedBypass, processes; };

    for (const auto& c : { Case { true, false, false }, Case { false, true, false }, Case { false, false, true } })
    {
        SCOPED_TRACE (juce::String ("bypassAll ") + (c.bypassAll ? "on" : "off") + ", saved bypass " + (c.savedBypass ? "on" : "off"));
        orvo::test::EngineHarness harness;
        harness.formats.addFormat (new orvo::test::TestProcessorFormat());
        harness.knownPlugins.addType (orvo::test::TestProcessorFormat::description());
        // A chunk is processed at each change of the chain, so one falls right after an install,
        // before the load has ended. It stands in for an audio callback at the worst moment
        // without depending on thread timing. A bypass set only at the end of the load would come
        // too late and leave blocksProcessed above 0.
        harness.engine.onChainChanged = [&harness] { harness.process (256); };

        auto rack = rackTree (1);
        rack.appendChild (slotTree (orvo::test::TestProcessorFormat::description(), 0, {}, c.savedBypass), nullptr);
        rack.appendChild (slotTree (orvo::test::TestProcessorFormat::description(), 5, {}, c.savedBypass), nullptr);

        bool done = false;
        harness.engine.loadSession (sessionOf ({ rack }), [&] (juce::StringArray) { done = true; }, c.bypassAll);
        ASSERT_TRUE (orvo::test::pumpUntil ([&] { return done; }));
        // One more chunk after the load makes sure that the plug-ins of the last row have had
        // something to process.
        harness.process (256);

        for (const auto index : { 0, 5 })
        {
            auto& slot = *harness.engine.getRackForTests (0).slots[(size_t) index];
            EXPECT_EQ (slot.bypass.load(), c.bypassAll || c.savedBypass);
            EXPECT_EQ (dynamic_cast<orvo::test::TestProcessor&> (*slot.instance).blocksProcessed > 0, c.processes) << "slot " << index;
        }

        // The callback refers to the harness, so it is taken away before the harness is destroyed
        // and cannot be called by a chain change during the teardown.
        harness.engine.onChainChanged = nullptr;
    }
}

//==============================================================================
// The audio thread holds the engine lock for a whole callback: a load that took it once per
// rack waited a callback per rack, and the audio thread saw half-loaded sessions.
TEST (RackEngineSessionRacks, TheAudioThreadSeesAllRacksOfASessionOrNone)
{
    constexpr int numRacks = 1000;
    orvo::test::EngineHarness harness;
    juce::ValueTree session ("ORVORACK");

    for (int i = 1; i <= numRacks; ++i)
        session.appendChild (rackTree (i), nullptr);

    std::atomic<bool> running { true };
    // Only the audio thread writes to the set while it runs, and the test reads it after the join,
    // so it needs no lock of its own.
    std::set<int> seen;

    std::thread audioThread ([&]
    {
        while (running)
        {
            // Like an audio callback, this thread never waits for the lock: it skips a turn while
            // the load holds it. The racks are counted only under the lock, so each count is a
            // state the engine has let go of. A load taking the lock once per rack would let
            // counts such as 1 or 500 be seen.
            const juce::ScopedTryLock sl (harness.engine.getEngineLockForTests());

            if (sl.isLocked())
                seen.insert (harness.engine.getRacks().size());
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        harness.engine.loadSession (session, nullptr);
        // Clearing is held to the same rule: the count has to drop from 1000 to 0 in a single
        // step.
        harness.engine.clearSession();
    }

    running = false;
    audioThread.join();

    for (const auto count : seen)
        EXPECT_TRUE (count == 0 || count == numRacks) << count << " racks";
}

// After a crash, the plug-in that caused it comes back bypassed: the scenes must not switch
// it on again behind the user's back, but once the user does, they apply to it as before.
TEST_F (RackEngineSession, AHeldBypassOutlastsSceneRecallsAndSavesUntilTheUserSwitchesThePluginOn)
{
    const auto sceneWithBypass = [] (const juce::String& name, bool bypassed)
    {
        auto scene = sceneWithRackGain (name, 0.0);
        // The slot's state is empty, so these scenes act on the bypass and leave the plug-in's
        // state alone. Its "uid" is still that of the gain plug-in, which the recall needs to find
        // a match.
        auto slot = slotTree (gainPlugin(), 1, {}, bypassed);
        slot.removeChild (0, nullptr);     // a scene's "SLOT" has no "PLUGIN"
        scene.getChild (0).appendChild (slot, nullptr);
        return scene;
    };

    auto rack = rackTree (1, "Keys");
    auto held = slotTree (gainPlugin(), 1, {}, true);
    held.setProperty ("bypassHeld", true, nullptr);
    rack.appendChild (held, nullptr);
    ASSERT_TRUE (loadAndWait (engine, sessionOf ({ rack }, { sceneWithBypass ("on", false), sceneWithBypass ("off", true) })).has_value());

    auto& slot = *engine.getRackForTests (0).slots[1];
    // The session is built anew at each call, so this tells what a save would write at that
    // moment. A missing "bypassHeld" counts as not held.
    const auto savedHeld = [&] { return (bool) engine.getSession().getChildWithName ("RACK").getChild (0).getProperty ("bypassHeld", false); };
    ASSERT_TRUE (slot.bypass.load());

    orvo::ShowControls controls { engine };
    const auto recall = [&] (int index) { controls.recallScene (engine.getScenes().getChild (index)); };

    // Scene 0 asks for the plug-in to be on. The hold has to win and also to outlast the recall,
    // or a second recall or the next save would lose it.
    recall (0);
    EXPECT_TRUE (slot.bypass.load()) << "held against the scene";
    EXPECT_TRUE (savedHeld());

    // This is the user switching the plug-in on, which ends the hold. Scene 1 then bypasses it in
    // the ordinary way without creating a new hold, so scene 0, which had no effect before, can
    // now switch it on.
    controls.setSlotBypass (engine.getRacks()[0]->id, 1, false);
    EXPECT_FALSE (savedHeld());
    recall (1);
    EXPECT_TRUE (slot.bypass.load());
    recall (0);
    EXPECT_FALSE (slot.bypass.load()) << "the scenes apply again";
}
