// The session document with real plug-ins: building it from the engine, writing and reading
// it as the framework does, and loading it back with its asynchronous plug-in creation.

#include "SessionTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace stest;

namespace
{
/** Writes the tree as the framework writes XML and reads it back as the framework reads it. */
juce::ValueTree throughFile (const juce::ValueTree& session)
{
    juce::TemporaryFile file (".orvorack");
    EXPECT_TRUE (stest::writeSession (session, file.getFile()));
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
        formats.addDefaultFormats();
        known.addType (gainPlugin());
        known.addType (passPlugin());
    }

    RackEngine::Rack& addRack (RackEngine& target, const juce::String& name)
    {
        target.addRack (name);
        return *target.racks.getLast();
    }

    juce::AudioPluginInstance& load (RackEngine& target, RackEngine::Rack& rack, int slotIndex,
                                     const juce::PluginDescription& description)
    {
        const auto outcome = otest::loadAndWait (target, rack, slotIndex, description);
        EXPECT_TRUE (outcome.loaded) << outcome.error;
        return *rack.slots[(size_t) slotIndex]->instance;
    }

    /** Loads the session and runs the message loop until done; nothing when done never came. */
    std::optional<juce::StringArray> loadAndWait (RackEngine& target, const juce::ValueTree& session)
    {
        auto result = std::make_shared<std::optional<juce::StringArray>>();
        target.loadSession (session, [result] (juce::StringArray failures) { *result = failures; });
        otest::pumpUntil ([&] { return result->has_value(); });
        return *result;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    RackEngine engine { formats, known };
};
} // namespace

//==============================================================================
TEST_F (RackEngineSession, SaveAndLoadReproduceTheShow)
{
    RackEngine source (formats, known);
    source.muteAll = true;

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

    setGain (load (source, vox, 0, gainPlugin()), 0.25f);
    vox.slots[0]->bypass = true;
    load (source, vox, 5, passPlugin());
    setGain (load (source, keys, 7, gainPlugin()), 0.75f);

    auto intro = source.captureScene ("Intro");
    intro.setProperty ("tc", "00:01:00:00", nullptr);
    source.scenes.appendChild (intro, nullptr);
    keys.gainDb = -1.0f;
    source.scenes.appendChild (source.captureScene ("Outro"), nullptr);
    keys.gainDb = 2.25f;

    const auto saved = source.getSession();
    EXPECT_EQ (saved.getPropertyName (0).toString(), "version");
    EXPECT_EQ (saved.getPropertyName (1).toString(), "muteAll");

    const auto failures = loadAndWait (engine, throughFile (saved));
    ASSERT_TRUE (failures.has_value()) << "done never came";
    EXPECT_TRUE (failures->isEmpty()) << failures->joinIntoString ("\n");
    EXPECT_FALSE (engine.isLoadingSession());

    EXPECT_TRUE (engine.muteAll.load());
    ASSERT_EQ (engine.racks.size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& expected = *source.racks[i];
        const auto& loaded = *engine.racks[i];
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
            ASSERT_EQ (got != nullptr, want != nullptr) << "slot " << s;

            if (want == nullptr)
                continue;

            EXPECT_EQ (got->description.createIdentifierString(), want->description.createIdentifierString());
            EXPECT_EQ (got->bypass.load(), want->bypass.load());
            EXPECT_EQ (RackEngine::slotState (*got).getProperty ("state"),
                       RackEngine::slotState (*want).getProperty ("state"));
        }
    }

    EXPECT_FLOAT_EQ (gainOf (*engine.racks[0]->slots[0]->instance), 0.25f);
    EXPECT_FLOAT_EQ (gainOf (*engine.racks[1]->slots[7]->instance), 0.75f);

    ASSERT_EQ (engine.scenes.getNumChildren(), 2);
    EXPECT_EQ (engine.scenes.getChild (0).getProperty ("name").toString(), "Intro");
    EXPECT_EQ (engine.scenes.getChild (0).getProperty ("tc").toString(), "00:01:00:00");
    EXPECT_EQ (engine.scenes.getChild (1).getProperty ("name").toString(), "Outro");
    EXPECT_FALSE (engine.scenes.getChild (1).hasProperty ("tc"));

    // The loaded engine writes the same document again, and its scenes still recall.
    EXPECT_TRUE (engine.getSession().isEquivalentTo (saved));
    engine.recallScene (engine.scenes.getChild (1));
    EXPECT_FLOAT_EQ (engine.racks[1]->gainDb.load(), -1.0f);
}

//==============================================================================
TEST_F (RackEngineSession, RackIdentitiesAreKeptUnlessTheyRepeatOrAreNotPositive)
{
    constexpr auto maxInt = std::numeric_limits<int>::max();

    struct Case { std::vector<juce::var> fileIds; std::vector<int> loadedIds; int nextRackId; };
    const Case cases[] {
        { { 1, 5, 2 },                { 1, 5, 2 },    6 },
        { { 3, 3, 0, -4 },            { 3, 4, 5, 6 }, 7 },
        { { "abc", 2 },               { 3, 2 },       4 },
        { { maxInt, 1 },              { 2, 1 },       3 },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree session ("ORVORACK");

        for (const auto& fileId : c.fileIds)
            session.appendChild (rackTree (fileId), nullptr);

        SCOPED_TRACE (session.toXmlString());
        ASSERT_TRUE (loadAndWait (engine, throughFile (session)).has_value());

        std::vector<int> ids;

        for (auto* rack : engine.racks)
            ids.push_back (rack->id);

        EXPECT_EQ (ids, c.loadedIds);
        EXPECT_EQ (engine.nextRackId, c.nextRackId);

        engine.addRack ({});
        EXPECT_EQ (engine.racks.getLast()->id, c.nextRackId) << "a rack added afterwards takes the next identity";
    }
}

TEST_F (RackEngineSession, RacksWithTheSameIdentityEachReceiveTheirOwnPlugins)
{
    auto first = rackTree (3, "First");
    first.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.25f)), nullptr);
    auto second = rackTree (3, "Second");
    second.appendChild (slotTree (gainPlugin(), 1, gainStateText (0.75f)), nullptr);

    ASSERT_TRUE (loadAndWait (engine, sessionOf ({ first, second })).has_value());
    ASSERT_EQ (engine.racks.size(), 2);

    auto& firstRack = *engine.racks[0];
    auto& secondRack = *engine.racks[1];
    EXPECT_NE (firstRack.id, secondRack.id);
    ASSERT_NE (firstRack.slots[0], nullptr);
    EXPECT_EQ (firstRack.slots[1], nullptr) << "the second rack's plug-in went into the first";
    ASSERT_NE (secondRack.slots[1], nullptr);
    EXPECT_FLOAT_EQ (gainOf (*firstRack.slots[0]->instance), 0.25f);
    EXPECT_FLOAT_EQ (gainOf (*secondRack.slots[1]->instance), 0.75f);
}

TEST_F (RackEngineSession, NonFiniteNumbersAndDamagedStatesReadAsDefaults)
{
    for (auto* gain : { "nan", "inf", "-inf", "1e999", "-7.25" })
    {
        SCOPED_TRACE (gain);
        const auto xml = juce::String ("<ORVORACK version=\"1\"><RACK id=\"1\" gain=\"") + gain + "\"/></ORVORACK>";

        ASSERT_TRUE (loadAndWait (engine, juce::ValueTree::fromXml (xml)).has_value());
        ASSERT_EQ (engine.racks.size(), 1);
        EXPECT_FLOAT_EQ (engine.racks[0]->gainDb.load(), juce::String (gain) == "-7.25" ? -7.25f : 0.0f);
    }

    // A byte count the state text cannot hold must not make the loader allocate it.
    auto rack = rackTree (1);
    rack.appendChild (slotTree (gainPlugin(), 0, "4294967295.AAAA"), nullptr);
    ASSERT_TRUE (loadAndWait (engine, sessionOf ({ rack })).has_value());
    ASSERT_NE (engine.racks[0]->slots[0], nullptr);
    EXPECT_FLOAT_EQ (gainOf (*engine.racks[0]->slots[0]->instance), 1.0f) << "the plug-in keeps its default state";
}

//==============================================================================
// Every plug-in but the troubled one loads, and the troubled one is one failure line. Only
// plug-ins of the known-plug-in list that are not excluded are ever run.
TEST_F (RackEngineSession, AnUnloadablePluginIsOneFailureLineAndTheRestLoads)
{
    auto ghost = gainPlugin();
    ghost.name = "Ghost";
    ghost.fileOrIdentifier = "/nonexistent/Ghost.vst3";

    struct Case
    {
        const char* what;
        std::function<void (juce::KnownPluginList&)> prepareList;
        std::function<juce::ValueTree()> troubledSlot;
        juce::String expectedLine;      // empty: no line at all
    };

    const Case cases[] {
        { "not in the plug-in list",
          [] (juce::KnownPluginList& list) { list.removeType (passPlugin()); },
          [] { return slotTree (passPlugin(), 1); },
          "Vox : Orvo Test Pass (not in the plug-in list: scan it first)" },
        { "excluded from the plug-in list",
          [] (juce::KnownPluginList& list) { list.addToBlacklist (passPlugin().fileOrIdentifier); },
          [] { return slotTree (passPlugin(), 1); },
          "Vox : Orvo Test Pass (not in the plug-in list: scan it first)" },
        { "known but not installed",
          [ghost] (juce::KnownPluginList& list) { list.addType (ghost); },
          [ghost] { return slotTree (ghost, 1); },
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
        ASSERT_EQ (target.racks.size(), 1);
        EXPECT_NE (target.racks[0]->slots[0], nullptr) << "the other plug-in loads";
        EXPECT_EQ (target.racks[0]->slots[1], nullptr);

        if (c.expectedLine.isEmpty())
        {
            EXPECT_TRUE (failures->isEmpty()) << failures->joinIntoString ("\n");
            continue;
        }

        ASSERT_EQ (failures->size(), 1) << failures->joinIntoString ("\n");
        EXPECT_TRUE ((*failures)[0].startsWith (c.expectedLine)) << (*failures)[0];

        if (c.expectedLine.endsWith ("("))
        {
            EXPECT_FALSE ((*failures)[0].contains ("not in the plug-in list")) << (*failures)[0];
        }
    }
}

TEST_F (RackEngineSession, SessionWithoutPluginsIsDoneBeforeLoadReturns)
{
    auto scenes = juce::ValueTree ("SCENES");
    scenes.appendChild (juce::ValueTree ("SCENE"), nullptr);
    auto session = sessionOf ({ rackTree (1, "A"), rackTree (2, "B") });
    session.appendChild (scenes, nullptr);

    int calls = 0;
    juce::StringArray reported { "untouched" };
    engine.loadSession (session, [&] (juce::StringArray failures) { ++calls; reported = failures; });

    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (reported.isEmpty());
    EXPECT_FALSE (engine.isLoadingSession());
    EXPECT_EQ (engine.racks.size(), 2);
    EXPECT_EQ (engine.scenes.getNumChildren(), 1);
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
    EXPECT_TRUE (engine.isLoadingSession());
    EXPECT_EQ (calls, 0);

    engine.removeRack (0);
    engine.addRack ("Newcomer");

    ASSERT_TRUE (otest::pumpUntil ([&] { return calls > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (engine.isLoadingSession());
    ASSERT_EQ (engine.racks.size(), 2);
    EXPECT_NE (engine.racks[0]->slots[0], nullptr);

    for (auto& slot : engine.racks[1]->slots)
        EXPECT_EQ (slot, nullptr) << "a rack created during the load receives nothing";
}

TEST_F (RackEngineSession, EngineDestroyedDuringTheLoadNeverCallsDone)
{
    auto rack = rackTree (1);
    rack.appendChild (slotTree (gainPlugin(), 0), nullptr);

    bool called = false;
    auto doomed = std::make_unique<RackEngine> (formats, known);
    doomed->loadSession (sessionOf ({ rack }), [&] (juce::StringArray) { called = true; });
    doomed.reset();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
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
        replace (engine);
        EXPECT_FALSE (engine.isLoadingSession());

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        ASSERT_EQ (engine.racks.size(), 1);
        EXPECT_EQ (engine.racks[0]->id, 1);
        EXPECT_EQ (engine.racks[0]->slots[0], nullptr);
        EXPECT_FALSE (called) << "the replaced session is gone";
    }
}
