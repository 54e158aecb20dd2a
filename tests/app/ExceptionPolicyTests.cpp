// A plug-in that throws from a message-thread call: the exception reaches the application
// (through the framework's own catch point around posted messages, or through the host's
// own guard where a click leads into plug-in code), and the host runs on.

#include "TestHelpers.h"
#include "app/Application.h"
#include "plugins/TestPlugins.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

namespace plugins = otest::plugins;

TEST (ExceptionPolicy, PluginThrowingOnTheMessageThreadIsLoggedShownAndSurvived)
{
    const auto configHome = juce::File::createTempFile ("orvorack-exceptions");
    setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);

    {
        OrvoRackApplication app;
        app.initialise ({});
        ASSERT_NE (app.getMainWindow(), nullptr);
        auto* main = dynamic_cast<MainComponent*> (app.getMainWindow()->getContentComponent());
        ASSERT_NE (main, nullptr);

        auto& rack = *main->engine.racks[0];
        const auto outcome = otest::loadAndWait (main->engine, rack, 0, otest::describeVst3 (plugins::bundle (plugins::thrower)));
        ASSERT_TRUE (outcome.loaded) << outcome.error;
        auto& entry = *rack.slots[0];

        const auto expectNotice = [&] (const std::string& what, const std::string& logged)
        {
            EXPECT_EQ (main->statusText, juce::String ("A plug-in raised an internal error (") + what + "). Orvo Rack kept running.");
            EXPECT_NE (logged.find ("Orvo Rack: intercepted exception: " + what + "\n"), std::string::npos) << logged;

            // The host runs on: the window is there and the loop still delivers messages.
            EXPECT_TRUE (app.getMainWindow() != nullptr && app.getMainWindow()->isVisible());
            bool delivered = false;
            juce::MessageManager::callAsync ([&] { delivered = true; });
            EXPECT_TRUE (otest::pumpUntil ([&] { return delivered; }, 5000));
        };

        {
            SCOPED_TRACE ("a posted call, caught by the framework");
            main->statusText = {};
            bool entered = false, returned = false;

            testing::internal::CaptureStderr();
            juce::MessageManager::callAsync ([&]
            {
                entered = true;
                juce::MemoryBlock state;
                entry.instance->getStateInformation (state);
                entry.instance->setStateInformation (state.getData(), (int) state.getSize());
                returned = true;
            });
            otest::pumpUntil ([&] { return entered && main->statusText.isNotEmpty(); }, 5000);
            const auto logged = testing::internal::GetCapturedStderr();

            EXPECT_TRUE (entered);
            EXPECT_FALSE (returned) << "the plug-in did throw out of the call";
            expectNotice ("Orvo Test Thrower: setStateInformation", logged);
        }

        // Clicks and key presses reach the host outside any framework catch point: the
        // operations they start guard their calls into plug-ins themselves.
        main->storeScene (true);

        struct Case
        {
            const char* what;
            std::function<void()> call;
        };

        const Case cases[] {
            { "Orvo Test Thrower: createEditor", [&] { main->openEditor (entry, rack.name); } },
            { "Orvo Test Thrower: setStateInformation", [&] { main->recallScene (0); } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            main->statusText = {};

            testing::internal::CaptureStderr();
            EXPECT_NO_THROW (c.call());
            const auto logged = testing::internal::GetCapturedStderr();

            expectNotice (c.what, logged);
        }

        EXPECT_TRUE (main->editorWindows.empty()) << "no window is left from the failed opening";
        app.shutdown();
    }

    configHome.deleteRecursively();
}
