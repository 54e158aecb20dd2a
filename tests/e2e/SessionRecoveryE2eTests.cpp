// Crash recovery with the real executable: a show built in the host, the host killed, the
// recovery question at the next start, and the normal exit that asks nothing next time.

#include "e2e/Harness.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace orvo::test;

namespace
{
const juce::String crashTitle { "Orvo Rack did not quit normally" };

/** The title names the file. (The framework hands the title to Xlib, which drops the em dash
    of "Orvo Rack  -  Show" unless the process runs in a UTF-8 locale; the unit tests check
    the exact text.) */
bool titleShowsTheShowFile (const juce::String& title)
{
    return title.startsWith ("Orvo Rack  ") && title.endsWith ("  Show");
}

juce::File showFileOf (const orvo::e2e::Session& session)
{
    return session.getHome().getChildFile ("Documents/Show.orvorack");
}

/** Writes the host's settings: the plug-in list (the "pluginList" setting) and the file last
    worked on, when there is one. */
bool writeSettings (const orvo::e2e::Session& session, std::initializer_list<juce::PluginDescription> pluginList,
                    const juce::File& currentFile = {})
{
    return orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", pluginListXml (pluginList).get());

        if (currentFile != juce::File())
            settings.setValue ("currentFile", currentFile.getFullPathName());
    });
}

/** A show the host restores at its first start: the session as the last autosave and as the
    file last worked on, and a plug-in list that holds the gain plug-in. */
void prepareShow (const orvo::e2e::Session& session)
{
    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.5f)), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 3), nullptr);
    auto keys = rackTree (2, "Keys");
    keys.appendChild (slotTree (gainPlugin(), 7), nullptr);
    const auto show = sessionOf ({ vox, keys });

    showFileOf (session).getParentDirectory().createDirectory();
    ASSERT_TRUE (writeSession (show, showFileOf (session)));
    ASSERT_TRUE (writeSession (show, session.getAutosaveFile()));
    ASSERT_TRUE (writeSettings (session, { gainPlugin() }, showFileOf (session)));
}

/** Waits for the recovery question and answers "Reload with all plug-ins bypassed", the long
    middle button. */
testing::AssertionResult reloadWithAllPluginsBypassed (orvo::e2e::Session& session)
{
    unsigned long dialog = 0;

    if (! orvo::e2e::waitUntil ([&] { return (dialog = session.findHostWindowNamed (crashTitle)) != 0; }, 10000))
        return testing::AssertionFailure() << "no recovery question";

    const auto box = session.getWindowGeometry (dialog);

    if (! session.clickInWindow (dialog, box.width / 2, (int) (box.height * 0.95) - 14)
        || ! orvo::e2e::waitUntil ([&] { return session.findHostWindowNamed (crashTitle) == 0; }, 5000))
        return testing::AssertionFailure() << "the question did not take the answer";

    return testing::AssertionSuccess();
}

/** What an autosave holds, in the terms the test checks. */
struct SavedShow
{
    juce::StringArray racks;
    int slots = 0, bypassedSlots = 0;
    juce::StringArray scenes;   // "name tc"
};

std::optional<SavedShow> readAutosave (const orvo::e2e::Session& session)
{
    const auto xml = juce::parseXML (session.getAutosaveFile());

    if (xml == nullptr || ! xml->hasTagName ("ORVORACK"))
        return std::nullopt;

    SavedShow show;

    for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
    {
        show.racks.add (rack->getStringAttribute ("name"));

        for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
        {
            ++show.slots;
            show.bypassedSlots += slot->getBoolAttribute ("bypass") ? 1 : 0;
        }
    }

    if (auto* scenes = xml->getChildByName ("SCENES"))
        for (auto* scene : scenes->getChildIterator())
            show.scenes.add ((scene->getStringAttribute ("name") + " " + scene->getStringAttribute ("tc")).trim());

    return show;
}

bool autosaveMatches (const orvo::e2e::Session& session, const std::function<bool (const SavedShow&)>& condition,
                      int timeoutMs)
{
    return orvo::e2e::waitUntil ([&]
    {
        const auto show = readAutosave (session);
        return show.has_value() && condition (*show);
    }, timeoutMs, 100);
}
} // namespace

//==============================================================================
TEST (E2eSessionRecovery, KilledHostOffersToReloadWithEveryPluginBypassedAndANormalExitAsksNothing)
{
    orvo::e2e::Session session;
    prepareShow (session);
    const auto autosave = session.getAutosaveFile();

    session.startHost();
    auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return titleShowsTheShowFile (session.getWindowTitle (session.findHostWindow())); }, 10000))
        << session.getWindowTitle (session.findHostWindow());
    EXPECT_EQ (session.findHostWindowNamed (crashTitle), 0u) << "no marker: the autosave is restored at once";

    // Two scenes from the scene panel; a time typed into the first row's field arms the autosave.
    const auto size = session.getWindowGeometry (window);
    const auto w = size.width, h = size.height;

    const auto store = orvo::layout::scenePanel::storeButton (w, h).getCentre();

    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (session.clickInWindow (window, store.x, store.y));
        juce::Thread::sleep (300);
    }

    const auto sceneList = orvo::layout::scenePanel::sceneList (w, h);
    const auto timeField = orvo::layout::scenePanel::sceneRowTimeField (sceneList.getWidth(), orvo::layout::scenePanel::sceneRowHeight)
                         + sceneList.getPosition();
    ASSERT_TRUE (session.clickInWindow (window, timeField.getCentreX(), timeField.getCentreY()));
    juce::Thread::sleep (300);
    ASSERT_TRUE (session.typeIntoFocusedWindow ("1:2:3:4", { "Return" }));

    ASSERT_TRUE (autosaveMatches (session, [] (const SavedShow& show)
    {
        return show.scenes == juce::StringArray { "Scene 1 01:02:03:04", "Scene 2" } && show.slots == 3;
    }, 10000)) << autosave.loadFileAsString();

    // A crash.
    ASSERT_TRUE (session.signalHost (SIGKILL));
    ASSERT_TRUE (session.waitForHostExit().has_value());
    ASSERT_TRUE (session.getCrashMarker().existsAsFile());
    const auto crashedSession = autosave.loadFileAsString();

    session.startHost();
    window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    unsigned long dialog = 0;
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return (dialog = session.findHostWindowNamed (crashTitle)) != 0; }, 10000))
        << "no recovery question";
    EXPECT_TRUE (session.isStackedAbove (dialog, session.findHostWindow())) << "the question is over the main window";
    session.takeScreenshot ("recovery-question");

    // Unanswered, the question keeps the crashed session: no autosave replaces it.
    juce::Thread::sleep (2500);
    EXPECT_EQ (autosave.loadFileAsString(), crashedSession);

    ASSERT_TRUE (reloadWithAllPluginsBypassed (session));

    // Once the plug-ins are in, the autosave follows the bypassed show.
    const auto restoredBypassed = [] (const SavedShow& show)
    {
        return show.racks == juce::StringArray { "Vox", "Keys" } && show.slots == 3 && show.bypassedSlots == 3
            && show.scenes == juce::StringArray { "Scene 1 01:02:03:04", "Scene 2" };
    };
    ASSERT_TRUE (autosaveMatches (session, restoredBypassed, 15000)) << autosave.loadFileAsString();

    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));
    EXPECT_FALSE (session.getCrashMarker().exists());

    // A normal exit asks nothing next time, and the show and its file are back.
    session.startHost();
    window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return titleShowsTheShowFile (session.getWindowTitle (session.findHostWindow())); }, 10000));
    juce::Thread::sleep (1500);
    EXPECT_EQ (session.findHostWindowNamed (crashTitle), 0u);

    autosave.deleteFile();
    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));
    const auto final = readAutosave (session);
    ASSERT_TRUE (final.has_value());
    EXPECT_TRUE (restoredBypassed (*final)) << autosave.loadFileAsString();
}

TEST (E2eSessionRecovery, KilledBeforeAnyAutosaveStartsWithoutAQuestion)
{
    orvo::e2e::Session session;
    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return session.getCrashMarker().existsAsFile(); }, 10000));
    ASSERT_FALSE (session.getAutosaveFile().exists());

    ASSERT_TRUE (session.signalHost (SIGKILL));
    ASSERT_TRUE (session.waitForHostExit().has_value());

    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    juce::Thread::sleep (1500);
    EXPECT_EQ (session.findHostWindowNamed (crashTitle), 0u) << "the marker alone asks nothing";

    ASSERT_TRUE (session.quitNormally (window));
    const auto saved = readAutosave (session);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->racks, juce::StringArray { "Rack 1" });
    EXPECT_EQ (saved->slots, 0);
}

//==============================================================================
namespace
{
/** The "SLOT" elements of an autosave, in file order; none when it cannot be read. */
juce::OwnedArray<juce::XmlElement> slotsOfAutosave (const orvo::e2e::Session& session)
{
    juce::OwnedArray<juce::XmlElement> slots;

    if (const auto xml = juce::parseXML (session.getAutosaveFile()))
        for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
            for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
                slots.add (new juce::XmlElement (*slot));

    return slots;
}

/** Whether the autosave holds exactly these "SLOT" elements: every attribute text and the
    "PLUGIN" inside the same. */
bool autosaveHoldsTheSlots (const orvo::e2e::Session& session, const juce::OwnedArray<juce::XmlElement>& expected)
{
    const auto slots = slotsOfAutosave (session);

    if (slots.size() != expected.size())
        return false;

    for (int i = 0; i < slots.size(); ++i)
        if (! slots[i]->isEquivalentTo (expected[i], false))
            return false;

    return true;
}

/** The blocks a counter plug-in had processed when its "SLOT" was saved; -1 for another state. */
juce::int64 countedBlocks (const juce::XmlElement& slot)
{
    juce::MemoryBlock state;
    return state.fromBase64Encoding (slot.getStringAttribute ("state")) ? orvo::test::countedBlocks (state) : -1;
}
} // namespace

// A show from another machine, whose plug-ins are not installed here: the plug-ins of an
// autosave-only show cannot be created, and every save must still carry them on as they were.
TEST (E2eSessionRecovery, AShowWhosePluginsAreNotInstalledKeepsEverySlotThroughARestartAndItsAutosaves)
{
    orvo::e2e::Session session;
    prepareShow (session);
    ASSERT_TRUE (writeSettings (session, {}));

    // Written on one line, so that the host's own autosave, which wraps it, shows when it came.
    const auto gainFile = gainPlugin().fileOrIdentifier;
    const auto show = juce::parseXML (session.getAutosaveFile().loadFileAsString()
                                          .replace (gainFile, "/nonexistent" + gainFile));
    ASSERT_NE (show, nullptr);
    ASSERT_TRUE (show->writeTo (session.getAutosaveFile(), juce::XmlElement::TextFormat().singleLine()));
    const auto savedSlots = slotsOfAutosave (session);
    ASSERT_EQ (savedSlots.size(), 3);
    const auto oneLine = session.getAutosaveFile().loadFileAsString();

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run == 0 ? "first start" : "after a restart");
        session.startHost();
        ASSERT_NE (session.waitForHostWindow(), 0u);

        if (run == 0)
            ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return session.getAutosaveFile().loadFileAsString() != oneLine; }, 10000))
                << "no autosave after the load";
        else
            juce::Thread::sleep (3000);   // past the autosave that follows the load

        session.takeScreenshot (run == 0 ? "plug-ins-not-loaded" : "plug-ins-not-loaded-after-restart");
        EXPECT_TRUE (autosaveHoldsTheSlots (session, savedSlots)) << session.getAutosaveFile().loadFileAsString();

        ASSERT_TRUE (session.signalHost (SIGTERM));
        const auto status = session.waitForHostExit();
        ASSERT_TRUE (status.has_value() && status->isCleanExit());
        EXPECT_TRUE (autosaveHoldsTheSlots (session, savedSlots)) << "the autosave at exit: " << session.getAutosaveFile().loadFileAsString();
    }
}

// Settings lost, or "Remove all" in the plug-in manager: the plug-ins of the show are scanned
// at once in the host's scanner child, join the plug-in list and load with their states.
TEST (E2eSessionRecovery, AShowWhosePluginListWasClearedFindsItsPluginsAtOnce)
{
    orvo::e2e::Session session;
    prepareShow (session);
    ASSERT_TRUE (writeSettings (session, {}));
    const auto savedState = gainStateText (0.5f);

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);

    // A slot saved without a state is written back so while it waits; loaded, it has one.
    const auto loaded = [&]
    {
        const auto slots = slotsOfAutosave (session);
        return slots.size() == 3 && slots[0]->getStringAttribute ("state") == savedState
            && slots[1]->getStringAttribute ("state").isNotEmpty() && slots[2]->getStringAttribute ("state").isNotEmpty();
    };

    EXPECT_TRUE (orvo::e2e::waitUntil (loaded, 30000)) << session.getAutosaveFile().loadFileAsString();
    EXPECT_TRUE (session.getSettingsFile().loadFileAsString().contains (gainPlugin().fileOrIdentifier.replace ("&", "&amp;")))
        << "the plug-in list holds it now";
    session.takeScreenshot ("plug-ins-found");

    ASSERT_TRUE (session.signalHost (SIGTERM));
    const auto status = session.waitForHostExit();
    EXPECT_TRUE (status.has_value() && status->isCleanExit());
}

// A plug-in that crashes while processing must not run during a recovery that bypasses all:
// each counter plug-in reports no block processed until the user switches it back on.
TEST (E2eSessionRecovery, ReloadWithAllPluginsBypassedRunsNoPluginUntilTheUserSwitchesItOn)
{
    // Enough plug-ins that creating them takes many audio periods.
    constexpr int numRacks = 6, slotsPerRack = 8, numPlugins = numRacks * slotsPerRack;
    orvo::e2e::Session session;
    juce::ValueTree show ("ORVORACK");

    for (int r = 1; r <= numRacks; ++r)
    {
        auto rack = rackTree (r, "Rack " + juce::String (r));

        for (int i = 0; i < slotsPerRack; ++i)
            rack.appendChild (slotTree (counterPlugin(), i), nullptr);

        show.appendChild (rack, nullptr);
    }

    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (writeSession (show, session.getAutosaveFile()));
    ASSERT_TRUE (writeSettings (session, { counterPlugin() }));
    ASSERT_TRUE (session.getCrashMarker().create());

    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (reloadWithAllPluginsBypassed (session));

    const auto allBypassed = [&]
    {
        const auto slots = slotsOfAutosave (session);
        return slots.size() == numPlugins && std::all_of (slots.begin(), slots.end(), [] (auto* slot) { return slot->getBoolAttribute ("bypass"); });
    };
    ASSERT_TRUE (orvo::e2e::waitUntil (allBypassed, 15000, 100)) << session.getAutosaveFile().loadFileAsString();

    for (auto* slot : slotsOfAutosave (session))
        EXPECT_EQ (countedBlocks (*slot), 0) << slot->toString();

    // The bypass light of the first slot of the first row.
    const auto light = orvo::layout::racks::origin + orvo::layout::rackRow::slotsOrigin
                     + orvo::layout::slot::bypassLight.getCentre().toInt();
    ASSERT_TRUE (session.clickInWindow (window, light.x, light.y));
    ASSERT_TRUE (orvo::e2e::waitUntil ([&]
    {
        const auto slots = slotsOfAutosave (session);
        return ! slots.isEmpty() && ! slots[0]->getBoolAttribute ("bypass") && countedBlocks (*slots[0]) > 0;
    }, 10000, 100)) << "switched on, it runs: " << session.getAutosaveFile().loadFileAsString();

    for (auto* slot : slotsOfAutosave (session))
    {
        if (slot->getBoolAttribute ("bypass"))
        {
            EXPECT_EQ (countedBlocks (*slot), 0) << slot->toString();
        }
    }

    ASSERT_TRUE (session.signalHost (SIGTERM));
    ASSERT_TRUE (session.waitForHostExit().has_value());
}
