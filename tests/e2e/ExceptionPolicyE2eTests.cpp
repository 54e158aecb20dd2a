// A plug-in that throws when the performer clicks it: the real host logs the exception,
// shows it in the status line and keeps running with its audio.

#include "e2e/Harness.h"
#include "plugins/TestPlugins.h"
#include "support/EngineFixtures.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
/** One rack with the throwing test plug-in in its first slot. */
juce::ValueTree sessionWith (const juce::PluginDescription& plugin)
{
    auto rack = orvo::test::rackTree (1, "Rack 1");
    rack.setProperty ("input", 0, nullptr);
    rack.appendChild (orvo::test::slotTree (plugin, 0), nullptr);
    return orvo::test::sessionOf ({ rack });
}

bool writeSettingsKnowing (const juce::PluginDescription& plugin, const juce::File& settingsFile)
{
    return orvo::test::writeSettingsFile (settingsFile, [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", orvo::test::pluginListXml ({ plugin }).get());
    });
}

// The first slot of the first row, in window coordinates, away from its bypass light.
constexpr int slotX = 16 + 212 + 60, slotY = 68 + 12 + 60;
} // namespace

TEST (E2eExceptionPolicy, PluginThrowingWhenItsEditorIsClickedLeavesTheHostRunning)
{
    const auto thrower = orvo::test::describeVst3 (orvo::test::plugins::bundle (orvo::test::plugins::thrower));
    ASSERT_TRUE (thrower.name.isNotEmpty());

    orvo::e2e::Session session;
    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (sessionWith (thrower).createXml()->writeTo (session.getAutosaveFile()));
    ASSERT_TRUE (writeSettingsKnowing (thrower, session.getSettingsFile()));

    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u) << "no window \"Orvo Rack\" appeared";
    juce::Thread::sleep (1500);   // the restored plug-in arrives through the message loop

    const juce::String logged { "Orvo Rack: intercepted exception: Orvo Test Thrower: createEditor" };
    ASSERT_TRUE (session.clickInWindow (window, slotX, slotY));
    EXPECT_TRUE (orvo::e2e::waitUntil ([&] { return session.getHostOutput().contains (logged); }, 10000, 100))
        << session.getHostOutput();

    session.takeScreenshot ("after-the-click");
    juce::Thread::sleep (500);
    EXPECT_TRUE (session.isHostRunning()) << "the host went down with the plug-in's exception";
    EXPECT_NE (session.findHostWindow(), 0u);

    ASSERT_TRUE (session.signalHost (SIGTERM));
    const auto status = session.waitForHostExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (status->isCleanExit()) << status->describe();
}
