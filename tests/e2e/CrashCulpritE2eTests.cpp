// A plug-in that takes the host down, with the real executable: a show of three racks with
// real LV2 plug-ins and a crashing test plug-in in the middle rack. The next start names the
// crasher, its rack and slot, and "Reload with ... bypassed" brings the show back with every
// other plug-in playing and the crasher held off; a SIGKILL from outside later blames nobody.

#include "e2e/Harness.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace orvo::test;

namespace
{
const juce::String crashTitle { "Orvo Rack did not quit normally" };
const juce::String blamePrefix { "Orvo Rack stopped inside" };

juce::PluginDescription lv2Plugin (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    if (found.size() != 1)
        throw std::runtime_error ("no LV2 plug-in " + uri.toStdString());

    return *found.getFirst();
}

struct Crasher
{
    const char* plugin;
    const char* doing;      // the end of the dialog's sentence
    bool crashesInEditor;
};

/** Three racks from input 1 to output pairs 1, 2 and 3: "Drums" with the LV2 delay, "Keys"
    with the gain plug-in and the crasher in slot 3, "Bass" with the LV2 equaliser; two scenes
    that switch every plug-in on. */
juce::ValueTree crashingShow (const juce::PluginDescription& crasher)
{
    const auto delay = lv2Plugin ("http://drobilla.net/plugins/mda/Delay");
    const auto equaliser = lv2Plugin ("http://gareus.org/oss/lv2/fil4#stereo");

    const auto rack = [] (int id, const juce::String& name, int outputPair,
                          std::initializer_list<std::pair<juce::PluginDescription, int>> plugins)
    {
        auto tree = rackTree (id, name);
        tree.setProperty ("input", 0, nullptr);
        tree.setProperty ("output", outputPair, nullptr);

        for (const auto& [description, index] : plugins)
            tree.appendChild (slotTree (description, index), nullptr);

        return tree;
    };

    const auto drums = rack (1, "Drums", 0, { { delay, 0 } });
    const auto keys = rack (2, "Keys", 1, { { gainPlugin(), 0 }, { crasher, 2 } });
    const auto bass = rack (3, "Bass", 2, { { equaliser, 1 } });

    const auto scene = [&] (const juce::String& name, double gainDb)
    {
        auto tree = sceneTree (name);

        for (const auto& show : { drums, keys, bass })
        {
            auto sceneRack = juce::ValueTree ("RACK");
            sceneRack.setProperty ("id", show.getProperty ("id"), nullptr);
            sceneRack.setProperty ("gain", gainDb, nullptr);
            sceneRack.setProperty ("mute", false, nullptr);

            for (const auto& slot : show)
            {
                auto sceneSlot = slot.createCopy();
                sceneSlot.removeAllChildren (nullptr);
                sceneRack.appendChild (sceneSlot, nullptr);
            }

            tree.appendChild (sceneRack, nullptr);
        }

        return tree;
    };

    return sessionOf ({ drums, keys, bass }, { scene ("Verse", 0.0), scene ("Chorus", -1.0) });
}

void prepareShow (const orvo::e2e::Session& session, const juce::ValueTree& show)
{
    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (writeSession (show, session.getAutosaveFile()));

    juce::KnownPluginList list;

    for (const auto& rack : show)
        for (const auto& slot : rack)
            if (const auto xml = slot.getChildWithName ("PLUGIN").createXml())
                if (juce::PluginDescription description; description.loadFromXml (*xml))
                    list.addType (description);

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    ASSERT_TRUE (orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", list.createXml().get());
        settings.setValue ("audioDevice", &device);
    }));
}

/** Opens the editor of the plug-in in slot 3 of the second row with a click on its card. */
bool clickKeysSlotThree (orvo::e2e::Session& session, unsigned long window)
{
    // Rows of 130 pixels from y 68; slots from x 16 + 212 with an eighth of the row's width
    // past 516 pixels each (the row is the viewport's width, less its scroll bar).
    const auto width = session.getWindowGeometry (window).width;
    const auto pitch = ((width - 308) - 20 - 516) / 8;
    return session.clickInWindow (window, 16 + 212 + 2 * pitch + pitch / 2, 68 + 130 + 65);
}

unsigned long waitForCrashDialog (orvo::e2e::Session& session)
{
    unsigned long dialog = 0;
    orvo::e2e::waitUntil ([&] { return (dialog = session.findHostWindowNamed (crashTitle)) != 0; }, 15000);
    return dialog;
}

/** Answers the dialog with a key: Return takes the first choice, Escape "Start empty". */
testing::AssertionResult answerWithKey (orvo::e2e::Session& session, unsigned long dialog, const juce::String& key)
{
    const auto box = session.getWindowGeometry (dialog);

    if (! session.clickInWindow (dialog, box.width / 2, 12) || ! session.typeIntoFocusedWindow ({}, { key })
        || ! orvo::e2e::waitUntil ([&] { return session.findHostWindowNamed (crashTitle) == 0; }, 5000))
        return testing::AssertionFailure() << "the dialog did not take " << key;

    return testing::AssertionSuccess();
}

/** The autosave holds the show as written, with only the crasher bypassed and held so, and
    its scenes as they were. */
bool autosaveIsTheShowWithTheCrasherHeld (const orvo::e2e::Session& session, const juce::ValueTree& show)
{
    const auto xml = juce::parseXML (session.getAutosaveFile());

    if (xml == nullptr)
        return false;

    const auto saved = juce::ValueTree::fromXml (*xml);
    int racks = 0;

    for (const auto& rack : show)
    {
        if (! rack.hasType ("RACK"))
            continue;

        const auto savedRack = saved.getChild (racks++);

        if (savedRack.getProperty ("name") != rack.getProperty ("name") || savedRack.getNumChildren() != rack.getNumChildren())
            return false;

        for (int i = 0; i < rack.getNumChildren(); ++i)
        {
            const auto slot = savedRack.getChild (i);
            const auto isCrasher = rack.getProperty ("name") == "Keys" && (int) slot.getProperty ("index") == 2;

            if (slot.getProperty ("uid") != rack.getChild (i).getProperty ("uid")
                || (bool) slot.getProperty ("bypass") != isCrasher || (bool) slot.getProperty ("bypassHeld", false) != isCrasher)
                return false;
        }
    }

    // Compared as both read back from XML, where every value is text.
    const auto writtenScenes = juce::ValueTree::fromXml (*show.getChildWithName ("SCENES").createXml());
    return racks == 3 && saved.getChildWithName ("SCENES").isEquivalentTo (writtenScenes);
}

class E2eCrashCulprit : public testing::TestWithParam<Crasher>
{
};
} // namespace

//==============================================================================
TEST_P (E2eCrashCulprit, TheNextStartNamesTheCrasherAndReloadsTheShowWithOnlyItBypassed)
{
    const auto& crasher = GetParam();
    orvo::e2e::SessionOptions options;
    options.jackPlaybackPorts = 6;
    orvo::e2e::Session session (options);
    const auto show = crashingShow (scan (crasher.plugin));
    prepareShow (session, show);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    // The show comes up, and the crasher takes the host down.
    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);

    if (crasher.crashesInEditor)
    {
        juce::Thread::sleep (1500);     // the plug-ins are in
        ASSERT_TRUE (clickKeysSlotThree (session, window));
    }

    const auto died = session.waitForHostExit (20000);
    ASSERT_TRUE (died.has_value()) << "the crasher did not crash";
    EXPECT_EQ (died->signal, SIGSEGV) << died->describe();
    ASSERT_TRUE (session.getCrashMarker().existsAsFile());

    // The next start says who it was.
    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    const auto dialog = waitForCrashDialog (session);
    ASSERT_NE (dialog, 0u) << "no crash dialog";
    session.takeScreenshot ("crash-dialog");
    const auto sentence = blamePrefix + " \"" + crasher.plugin + "\" (rack \"Keys\", slot 3) " + crasher.doing;
    EXPECT_TRUE (session.getHostOutput().contains (sentence)) << session.getHostOutput();

    ASSERT_TRUE (answerWithKey (session, dialog, "Return"));
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return autosaveIsTheShowWithTheCrasherHeld (session, show); }, 15000, 100))
        << session.getAutosaveFile().loadFileAsString();

    // Every other rack plays.
    orvo::e2e::JackClient jack (session.getJackServerName(), 6);
    const auto takes = jack.playAndRecord ("Orvo Rack:in_1", orvo::e2e::JackClient::sine (440.0, 0.5f, jack.getSampleRate()),
                                           { "Orvo Rack:out_1", "Orvo Rack:out_2", "Orvo Rack:out_3",
                                             "Orvo Rack:out_4", "Orvo Rack:out_5", "Orvo Rack:out_6" }, 1.0);
    ASSERT_TRUE (takes.has_value()) << "the take did not complete";

    for (size_t channel = 0; channel < takes->size(); ++channel)
    {
        const auto& take = (*takes)[channel];
        EXPECT_GT (orvo::e2e::rms (take, take.size() / 2, take.size()), 0.05) << "output " << channel + 1;
    }

    EXPECT_TRUE (session.isHostRunning()) << "the crasher stays off, its editor closed";

    // Killed from outside while its plug-ins play: nobody is blamed.
    ASSERT_TRUE (session.signalHost (SIGKILL));
    ASSERT_TRUE (session.waitForHostExit().has_value());
    const auto outputBefore = session.getHostOutput();

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    const auto again = waitForCrashDialog (session);
    ASSERT_NE (again, 0u) << "no crash dialog after the kill";
    EXPECT_FALSE (session.getHostOutput().substring (outputBefore.length()).contains (blamePrefix)) << session.getHostOutput();
    ASSERT_TRUE (answerWithKey (session, again, "Escape"));

    ASSERT_TRUE (session.signalHost (SIGTERM));
    const auto status = session.waitForHostExit();
    ASSERT_TRUE (status.has_value() && status->isCleanExit());
}

INSTANTIATE_TEST_SUITE_P (Crashers, E2eCrashCulprit,
                          testing::Values (Crasher { plugins::processCrasher, "while it was processing audio.", false },
                                           Crasher { plugins::editorCrasher, "while its editor was open.", true }),
                          [] (const testing::TestParamInfo<Crasher>& row)
                          { return std::string (row.param.crashesInEditor ? "InItsEditor" : "InItsProcessing"); });
