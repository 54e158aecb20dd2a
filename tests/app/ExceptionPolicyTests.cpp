// A plug-in that throws from a message-thread call: the exception reaches the application
// through the framework's own catch point around posted messages, and the host runs on.

#include "app/Application.h"
#include "plugins/TestPlugins.h"
#include "support/ApplicationFixtures.h"
#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace plugins = orvo::test::plugins;

// Loads the throwing plug-in into the first rack, then posts one call per case and pumps until the
// status line reports it. Both cases share one application, so the second also shows that the host
// still works after the first exception.
TEST (ExceptionPolicy, PluginThrowingInAPostedCallIsLoggedShownAndSurvived)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the main window needs an X display (./test provides one)";

    const orvo::test::ScopedConfigHome configHome;

    {
        const orvo::test::ScopedStandaloneApplication standalone;
        OrvoRackApplication app;
        app.initialise ({});
        ASSERT_NE (app.getMainWindow(), nullptr);
        auto* main = dynamic_cast<MainComponent*> (app.getMainWindow()->getContentComponent());
        ASSERT_NE (main, nullptr);

        auto& rack = main->getShow().getEngine().getRackForTests (0);
        const auto outcome = orvo::test::loadAndWait (main->getShow().getEngine(), rack, 0, orvo::test::describeVst3 (plugins::bundle (plugins::thrower)));
        ASSERT_TRUE (outcome.loaded) << outcome.error;
        // Dereferenced only after the load has been asserted; both cases use this reference, so
        // the slot must keep its plug-in until the loop ends.
        auto& entry = *rack.slots[0];

        struct Case
        {
            const char* what;
            std::function<void()> call;
        };

        const Case cases[] {
            { "Orvo Test Thrower: createEditor", [&] { main->openEditor (entry, rack.name); } },
            { "Orvo Test Thrower: setStateInformation", [&]
              {
                  // The plug-in's own state is handed back to it. The expected text names
                  // setStateInformation, so getStateInformation has to return normally first.
                  juce::MemoryBlock state;
                  entry.instance->getStateInformation (state);
                  entry.instance->setStateInformation (state.getData(), (int) state.getSize());
              } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Cleared for each case, otherwise the text of the case before would satisfy the wait
            // below at once.
            partsOf (*main).statusText = {};
            bool entered = false, returned = false;

            testing::internal::CaptureStderr();
            // Posted instead of called directly: a direct call would throw into the test body and
            // never pass the framework's catch point. The exception leaves the lambda at c.call(),
            // so returned stays false.
            juce::MessageManager::callAsync ([&]
            {
                entered = true;
                c.call();
                returned = true;
            });
            // Waits for the status text as well as the entry flag, because the text is set only
            // after the exception has left the posted call.
            orvo::test::pumpUntil ([&] { return entered && partsOf (*main).statusText.isNotEmpty(); }, 5000);
            const auto logged = testing::internal::GetCapturedStderr();

            EXPECT_TRUE (entered);
            EXPECT_FALSE (returned) << "the plug-in did throw out of the call";
            EXPECT_EQ (partsOf (*main).statusText, juce::String ("A plug-in raised an internal error (") + c.what + "). Orvo Rack kept running.");
            // Searches for the line instead of comparing the whole capture, which also holds
            // anything else written to the error stream while messages were pumped.
            EXPECT_NE (logged.find (std::string ("Orvo Rack: intercepted exception: ") + c.what + "\n"), std::string::npos) << logged;

            // The host runs on: the window is there and the loop still delivers messages.
            EXPECT_TRUE (app.getMainWindow() != nullptr && app.getMainWindow()->isVisible());
            bool delivered = false;
            juce::MessageManager::callAsync ([&] { delivered = true; });
            // A second posted message must arrive within 5 seconds, which shows that the loop
            // outlived the exception and not just the window.
            EXPECT_TRUE (orvo::test::pumpUntil ([&] { return delivered; }, 5000));
        }

        EXPECT_TRUE (partsOf (*main).editorWindows.empty()) << "no window is left from the failed opening";
        app.shutdown();
    }
}
