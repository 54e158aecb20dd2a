/*
 * Checks the quit signals, the microphone permission request and the application object with its
 * main window, all inside the test process. The first two tests trigger one event, pump the
 * message loop and then count what the callback received. The third drives the application object
 * directly from initialise to shutdown and reads its window, its error output and its status line
 * in between. Scope order matters throughout: objects declared earlier outlive the ones that use
 * them.
 */
#include "app/Application.h"
#include "engine/MicPermission.h"
#include "app/QuitSignals.h"
#include "support/ApplicationFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <csignal>

using orvo::test::partsOf;
using orvo::test::pumpMessages;

TEST (QuitSignals, EachQuitSignalRunsTheQuitActionOnTheMessageThread)
{
    for (auto signal : { SIGTERM, SIGINT, SIGHUP })
    {
        int quits = 0;
        bool onMessageThread = false;

        // The object has to exist before the signal is raised, since the default action of all
        // three signals would end the test runner. It is declared after the variables its lambda
        // refers to, so it is destroyed before them.
        orvo::QuitSignals signals ([&]
        {
            ++quits;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });

        ASSERT_EQ (raise (signal), 0);
        // Stops at the first counted quit, so the usual pass takes far less than the 5 seconds
        // allowed.
        orvo::test::pumpUntil ([&] { return quits > 0; }, 5000);
        pumpMessages (100);   // a second quit would come with the next messages

        EXPECT_EQ (quits, 1) << "signal " << signal;
        EXPECT_TRUE (onMessageThread);
    }
}

TEST (MicPermission, AnswersOnceLaterOnTheMessageThread)
{
    int answers = 0;
    bool grantedAnswer = false;

    // The lambda refers to local variables, so the answer has to be delivered by the pump below,
    // before the test returns.
    orvo::permission::requestMic ([&] (bool granted)
    {
        ++answers;
        grantedAnswer = granted;
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    });

    EXPECT_EQ (answers, 0) << "the answer never arrives before requestMic returns";
    pumpMessages (100);
    EXPECT_EQ (answers, 1);
    EXPECT_TRUE (grantedAnswer);
    EXPECT_EQ (orvo::permission::currentStatus(), orvo::permission::Status::authorised);
}

TEST (Application, HostModeOpensTheMainWindowAndSurvivesExceptions)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the main window needs an X display (./test provides one)";

    // Declared outside the inner block, so it outlasts the application and whatever that still
    // does while shutting down and being destroyed.
    const orvo::test::ScopedConfigHome configHome;

    {
        const orvo::test::ScopedStandaloneApplication standalone;
        OrvoRackApplication app;
        app.initialise ({});

        auto* window = app.getMainWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), "Orvo Rack");
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xffc9ccd0));
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        ASSERT_NE (window->getConstrainer(), nullptr);
        EXPECT_EQ (window->getConstrainer()->getMinimumWidth(), 1100);
        EXPECT_EQ (window->getConstrainer()->getMinimumHeight(), 560);
        EXPECT_EQ (window->getConstrainer()->getMaximumWidth(), 4000);
        EXPECT_EQ (window->getConstrainer()->getMaximumHeight(), 3000);

        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            const auto area = display->userArea;
            // On a user area 1920 x 1080 this expects 1460 - 20 = 1440 wide and 840 - 20 = 820
            // high; a smaller area takes the place of the fixed figure.
            EXPECT_EQ (window->getWidth(), juce::jmin (1460, area.getWidth()) - 20);
            EXPECT_EQ (window->getHeight(), juce::jmin (840, area.getHeight()) - 20);
        }

        auto* main = dynamic_cast<MainComponent*> (window->getContentComponent());
        ASSERT_NE (main, nullptr);

        struct Case { const std::exception* exception; const char* shown; };
        const std::runtime_error thrown ("bad state");

        // The null pointer stands for something thrown that offers no std::exception, where the
        // application has to supply the text itself.
        for (auto [exception, shown] : { Case { &thrown, "bad state" }, Case { nullptr, "Objective-C exception" } })
        {
            // The capture spans just the one call, so the comparison below covers everything
            // written to the error stream, not merely one line of it.
            testing::internal::CaptureStderr();
            app.unhandledException (exception, "Plugin.cpp", 12);
            const auto logged = testing::internal::GetCapturedStderr();

            EXPECT_EQ (logged, std::string ("Orvo Rack: intercepted exception: ") + shown + "\n");
            EXPECT_EQ (partsOf (*main).statusText, juce::String ("A plug-in raised an internal error (") + shown + "). Orvo Rack kept running.");
            // The status carries an end time on the millisecond counter. If 30 ms pass between
            // setting and reading it, the difference is 11970, well within the tolerance.
            EXPECT_NEAR ((double) (partsOf (*main).statusUntil - juce::Time::getMillisecondCounter()), 12000.0, 500.0);
        }

        // Once its X server has gone, the framework reads each failed geometry request as a
        // window of 0 x 0 and gives the window that size as it stands (here off the desktop,
        // where no window system rounds it up): the content follows without an assertion.
        window->removeFromDesktop();
        window->setBounds ({});
        EXPECT_TRUE (main->getBounds().isEmpty());

        app.shutdown();
        // Checked while the application object still exists: the window has to go in shutdown, not
        // in the destructor.
        EXPECT_EQ (app.getMainWindow(), nullptr);
    }
}
