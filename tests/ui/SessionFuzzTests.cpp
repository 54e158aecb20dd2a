// Damaged session files, made from a real show the host saved (racks of real plug-ins, scenes),
// through OPEN, through the autosave restore of a running host and through the restore at
// start. Whatever the damage: no crash, no hang, a refusal that says so and leaves the show
// as it was, and anything accepted loads into valid ranges, plays, recalls its scenes and
// saves again. Short form in every test run; ORVO_FUZZ_SCALE runs more cases (see README).

#include "show/SafeXml.h"
#include "support/EngineFixtures.h"
#include "support/Fuzzing.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

using namespace orvo::test;

namespace
{
const juce::String lv2Delay { "http://drobilla.net/plugins/mda/Delay" };
const juce::String openRefusedTitle { "Could not open the session" };
const juce::String crashTitle { "Orvo Rack did not quit normally" };

/** The installed LV2 delay, when its package is there (./test installs it). */
std::optional<juce::PluginDescription> lv2DelayPlugin()
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, lv2Delay);
    return found.isEmpty() ? std::nullopt : std::optional<juce::PluginDescription> (*found[0]);
}

std::vector<juce::PluginDescription> showPlugins()
{
    std::vector<juce::PluginDescription> plugins { gainPlugin(), passPlugin(), counterPlugin() };

    if (const auto delay = lv2DelayPlugin())
        plugins.push_back (*delay);

    return plugins;
}

std::string sessionText (MainComponent& main)
{
    return main.getShow().getEngine().getSession().toXmlString().toStdString();
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
}

/** Closes the alerts shown, without waiting for their windows to go. */
void closeAlerts()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            alert->exitModalState (0);

    pumpMessages (1);
}

bool waitForLoad (MainComponent& main)
{
    return pumpUntil ([&] { return ! main.getShow().getEngine().isLoadingSession(); }, 60000);
}

/** A settings folder whose plug-in list holds the show's plug-ins, and the show itself. */
class SessionFuzzTest : public testing::Test
{
protected:
    SessionFuzzTest()
    {
        writeSettingsFile (config.settingsFile(), [] (juce::PropertiesFile& settings)
        {
            juce::KnownPluginList list;

            for (const auto& plugin : showPlugins())
                list.addType (plugin);

            settings.setValue ("pluginList", list.createXml().get());
        });

        documents().createDirectory();
    }

    ~SessionFuzzTest() override
    {
        dismissAllAlerts();
    }

    juce::File settingsFolder() const   { return config.settingsFolder(); }
    juce::File autosaveFile() const     { return settingsFolder().getChildFile ("last-session.orvorack"); }
    juce::File keptAside() const        { return settingsFolder().getChildFile ("last-session.unreadable.orvorack"); }
    juce::File crashMarker() const      { return settingsFolder().getChildFile ("running.flag"); }
    juce::File documents() const        { return config.getFolder().getChildFile ("Documents"); }

    /** A device of four channels each way, as the engine would run on one. */
    static void prepareEngine (MainComponent& main)
    {
        main.getShow().getEngine().setDeviceChannels (4, 4);
        main.getShow().getEngine().prepare (48000.0, blockSize);
    }

    /** Builds a show in the main component as a user would (three racks, real plug-ins with
        their states, bypasses, routing, three scenes, one of them timed), saves it with the
        host's own SAVE and returns the file as written. */
    std::string saveShow (MainComponent& main)
    {
        prepareEngine (main);
        auto& engine = main.getShow().getEngine();
        const auto plugins = showPlugins();

        engine.addRack ("Keys");
        engine.addRack ("Drums");
        auto& vox = engine.getRackForTests (0);
        auto& keys = engine.getRackForTests (1);
        auto& drums = engine.getRackForTests (2);
        vox.name = "Vox";
        vox.input = 0;
        vox.gainDb = -3.5f;
        keys.input = RackEngine::firstInputPair;
        keys.output = 1;
        drums.input = RackEngine::firstInputPair + 1;
        drums.mute = true;
        drums.solo = true;
        drums.gainDb = -12.0f;

        const auto load = [&] (RackEngine::Rack& rack, int slot, const juce::PluginDescription& plugin)
        {
            EXPECT_TRUE (loadAndWait (engine, rack, slot, plugin).loaded) << plugin.name;
        };

        load (vox, 0, plugins[0]);
        load (vox, 3, plugins[1]);
        load (keys, 1, plugins[2]);
        load (drums, 7, plugins[0]);

        if (plugins.size() > 3)
            load (keys, 2, plugins[3]);

        setGain (*vox.slots[0]->instance, 0.3f);
        vox.slots[3]->bypass = true;
        main.getShow().getScenes().storeNewScene();

        vox.gainDb = -10.0f;
        setGain (*vox.slots[0]->instance, 0.8f);
        vox.slots[0]->bypass = true;
        main.getShow().getScenes().storeNewScene();
        main.setSceneTc (1, "00:01:00:00");

        keys.mute = true;
        main.getShow().getScenes().storeNewScene();

        const auto file = documents().getChildFile ("Show.orvorack");
        main.writeSession (file);
        return file.loadFileAsString().toStdString();
    }

    /** What must hold of any session the host accepted. */
    static void expectValidRanges (MainComponent& main)
    {
        const auto& racks = main.getShow().getEngine().getRacks();
        std::set<int> ids;
        EXPECT_LE (racks.size(), orvo::maxSessionRacks);

        for (auto* rack : racks)
        {
            EXPECT_TRUE (ids.insert (rack->id).second) << "identity " << rack->id << " twice";
            EXPECT_GE (rack->id, 1);
            EXPECT_LE (rack->id, RackEngine::maxRackId);
            EXPECT_LE (rack->name.length(), RackEngine::maxRackNameLength);
            EXPECT_GE (rack->input.load(), RackEngine::noInput);
            EXPECT_LE (rack->input.load(), RackEngine::lastInputChoice);
            EXPECT_GE (rack->output.load(), RackEngine::noOutput);
            EXPECT_LE (rack->output.load(), RackEngine::lastOutputPair);
            const auto gain = rack->gainDb.load();
            EXPECT_TRUE (std::isfinite (gain) && gain >= RackEngine::lowestGainDb && gain <= RackEngine::highestGainDb)
                << rack->name << ": " << gain << " dB";
        }
    }

    /** Plays, recalls every scene, refreshes (and now and then paints) the window and saves
        what was accepted: the saved file reads back with the same racks. */
    void exerciseAcceptedSession (MainComponent& main, int caseNumber)
    {
        expectValidRanges (main);
        process (main);

        for (int i = 0; i < juce::jmin (main.getShow().getScenes().sceneCount(), 16); ++i)
        {
            main.getShow().getScenes().recallScene (i);
            process (main);
        }

        expectValidRanges (main);
        main.refreshTick();

        if (caseNumber % 8 == 0)
        {
            main.setBounds (0, 0, 1400, 800);
            main.createComponentSnapshot (main.getLocalBounds());
        }

        const auto kept = main.getShow().getSession().getCurrentFile();
        const auto saved = documents().getChildFile ("Saved.orvorack");
        main.writeSession (saved);

        if (auto* failed = findAlert ("Could not save the session"))
            ADD_FAILURE() << "an accepted session could not be saved: " << failed->getDescription();

        main.getShow().getSession().setCurrentFile (kept);

        const auto reread = orvo::readXmlFile (saved, orvo::maxSessionFileBytes);
        ASSERT_NE (reread.xml, nullptr) << reread.problem;
        // Elements of other types are kept as they were read, for a newer version's sake.
        int racks = 0, sceneLists = 0;

        for (auto* child : reread.xml->getChildIterator())
        {
            racks += child->hasTagName ("RACK") ? 1 : 0;
            sceneLists += child->hasTagName ("SCENES") ? 1 : 0;
        }

        EXPECT_EQ (racks, main.getShow().getEngine().getRacks().size()) << "the racks";
        EXPECT_EQ (sceneLists, 1) << "the scenes";
    }

    /** One case through OPEN: a refusal shows the file and why, and changes nothing. */
    void openCase (MainComponent& main, const std::string& bytes, int caseNumber)
    {
        const auto file = documents().getChildFile ("Damaged.orvorack");
        const auto kept = documents().getChildFile ("Kept.orvorack");
        writeBytes (file, bytes);
        main.getShow().getSession().setCurrentFile (kept);
        const auto before = sessionText (main);
        const auto sceneBefore = main.getShow().getScenes().getCurrentScene();

        main.openSessionFile (file);

        if (main.getShow().getSession().getCurrentFile() != file)
        {
            auto* alert = findAlert (openRefusedTitle);
            ASSERT_NE (alert, nullptr) << "a refused file is not said to be refused";
            EXPECT_TRUE (alert->getDescription().fromFirstOccurrenceOf (file.getFullPathName() + "\n", false, false).isNotEmpty())
                << "no reason given: " << alert->getDescription();
            EXPECT_EQ (sessionText (main), before) << "a refused file changed the show";
            EXPECT_EQ (main.getShow().getSession().getCurrentFile(), kept);
            EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), sceneBefore);
            closeAlerts();
            ++refused;
            return;
        }

        ASSERT_TRUE (waitForLoad (main)) << "the load never completes";
        closeAlerts();
        exerciseAcceptedSession (main, caseNumber);
        closeAlerts();
    }

    /** One case through the restore of the autosave (the crash dialog's "Reload"): a refused
        autosave is kept aside as it was, said so on the error stream, and changes nothing. */
    void restoreCase (MainComponent& main, const std::string& bytes, int caseNumber)
    {
        writeBytes (autosaveFile(), bytes);
        keptAside().deleteFile();
        const auto before = sessionText (main);

        testing::internal::CaptureStderr();
        main.getShow().getSession().restoreAutosave (false);
        const auto logged = juce::String (testing::internal::GetCapturedStderr());

        if (! autosaveFile().existsAsFile())
        {
            EXPECT_EQ (keptAside().getSize(), (juce::int64) bytes.size()) << "the refused autosave is not kept as it was";
            EXPECT_TRUE (logged.contains ("cannot be restored")) << logged;
            EXPECT_EQ (sessionText (main), before) << "a refused autosave changed the show";
            EXPECT_EQ (numAlerts(), 0);
            ++refused;
            return;
        }

        ASSERT_TRUE (waitForLoad (main)) << "the load never completes";
        closeAlerts();
        exerciseAcceptedSession (main, caseNumber);
        closeAlerts();
    }

    static void process (MainComponent& main)
    {
        juce::AudioBuffer<float> inputs (4, blockSize), outputs (4, blockSize);

        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < blockSize; ++i)
                inputs.setSample (ch, i, testSignal (ch, i));

        main.getShow().getEngine().audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 4, outputs.getArrayOfWritePointers(), 4,
                                                      blockSize, {});
    }

    static constexpr int blockSize = 256;
    ScopedConfigHome config;
    int refused = 0;
};

class SessionFuzz : public SessionFuzzTest,
                    public testing::WithParamInterface<fuzz::Mutation> {};

// Even cases go through OPEN, odd ones through the autosave restore, all on one running host
// whose show is the last session accepted.
TEST_P (SessionFuzz, DamagedSessionsAreRefusedOrLoadedWithinRange)
{
    MainComponent main;
    const auto show = saveShow (main);
    ASSERT_FALSE (show.empty());
    fuzz::Watchdog watchdog;
    const auto count = fuzz::cases (40);

    for (int n = 1; n <= count; ++n)
    {
        const auto description = std::string (GetParam().name) + " case " + std::to_string (n);
        SCOPED_TRACE (description);
        watchdog.startCase (description);
        auto random = fuzz::caseRandom (n);
        const auto bytes = fuzz::mutate (random, show, GetParam());

        if (n % 2 == 0)
            openCase (main, bytes, n);
        else
            restoreCase (main, bytes, n);

        if (HasFatalFailure())
            return;
    }

    std::printf ("%s: %d cases, %d refused\n", GetParam().name, count, refused);
}

INSTANTIATE_TEST_SUITE_P (Mutations, SessionFuzz, testing::ValuesIn (fuzz::xmlMutations()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The restore at start, a new host for every case, after a normal exit and after a crash (whose
// dialog is answered "Reload"): a refused autosave leaves one empty rack and no question.
TEST_F (SessionFuzzTest, DamagedAutosavesAtStartAreRefusedOrLoadedWithinRange)
{
    std::string show;

    {
        MainComponent main;
        show = saveShow (main);
    }

    fuzz::Watchdog watchdog;
    const auto& mutations = fuzz::xmlMutations();
    const auto count = fuzz::cases (3 * (int) mutations.size());

    for (int n = 1; n <= count; ++n)
    {
        const auto& mutation = mutations[(size_t) n % mutations.size()];
        const auto crashed = n % 2 == 1;
        const auto description = std::string (mutation.name) + " case " + std::to_string (n) + (crashed ? " after a crash" : "");
        SCOPED_TRACE (description);
        watchdog.startCase (description);
        auto random = fuzz::caseRandom (n);
        const auto bytes = fuzz::mutate (random, show, mutation);
        writeBytes (autosaveFile(), bytes);
        keptAside().deleteFile();

        if (crashed)
            crashMarker().create();
        else
            crashMarker().deleteFile();

        testing::internal::CaptureStderr();
        MainComponent main;
        const auto logged = juce::String (testing::internal::GetCapturedStderr());
        prepareEngine (main);

        if (! autosaveFile().existsAsFile())
        {
            EXPECT_EQ (keptAside().getSize(), (juce::int64) bytes.size());
            EXPECT_TRUE (logged.contains ("cannot be restored")) << logged;
            pumpMessages (5);
            EXPECT_EQ (numAlerts(), 0) << "nothing to offer";
            ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 1);
            EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->name, "Rack 1");
            ++refused;
            continue;
        }

        if (crashed)
        {
            ASSERT_TRUE (pumpUntil ([] { return findAlert (crashTitle) != nullptr; }, 10000));
            findAlert (crashTitle)->triggerButtonClick ("Reload");
            pumpMessages (1);
        }

        ASSERT_TRUE (waitForLoad (main)) << "the load never completes";
        closeAlerts();
        exerciseAcceptedSession (main, n);
        closeAlerts();
    }

    std::printf ("restore at start: %d cases, %d refused\n", count, refused);
}

// A show of more racks than a session may hold is refused whole, by OPEN and by the restore;
// one at the limit opens.
TEST_F (SessionFuzzTest, TenThousandRacksAreRefusedAndAThousandOpen)
{
    MainComponent main;
    saveShow (main);
    const auto racksOf = [] (int count)
    {
        std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ORVORACK version=\"1\" muteAll=\"0\">");

        for (int i = 1; i <= count; ++i)
            text += "<RACK id=\"" + std::to_string (i) + "\" name=\"Rack " + std::to_string (i)
                  + "\" input=\"1000\" output=\"0\" gain=\"0.0\" mute=\"0\" solo=\"0\"/>";

        return text + "<SCENES/></ORVORACK>";
    };

    const auto tooMany = racksOf (10000);
    openCase (main, tooMany, 1);
    restoreCase (main, tooMany, 1);
    EXPECT_EQ (refused, 2);

    openCase (main, racksOf (orvo::maxSessionRacks), 2);
    EXPECT_EQ (refused, 2);
    EXPECT_EQ (main.getShow().getEngine().getRacks().size(), orvo::maxSessionRacks);
}
} // namespace
