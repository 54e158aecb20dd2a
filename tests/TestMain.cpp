#include "scan/Coordinator.h"
#include "scan/ScannerWorker.h"
#include "support/FrameworkAssertions.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstdlib>

namespace
{
// The tests never touch the user's settings, plug-in folders or JACK server: the whole run
// gets a home of its own and a JACK server name that no server uses.
void isolateFromUser (const juce::File& home)
{
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("JACK_DEFAULT_SERVER", ("orvo-unit-tests-" + juce::String (getpid())).toRawUTF8(), 1);
}

/** Lets X errors pass, as the framework's own X error handler does in the host. The framework
    installs that handler only in a standalone application, which the test runner is not:
    without one, Xlib's default handler ends the run at the first harmless BadWindow, such as
    the framework's query of a plug-in editor's window that has just gone. Called before any
    window opens. */
void tolerateXErrors()
{
    using ErrorHandler = int (*) (void* display, void* event);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY);

    if (auto setHandler = x11 != nullptr ? reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr)
        setHandler ([] (void*, void*) { return 0; });
}

/** The main component's scanner starts its children from this process's own executable:
    started so, the runner serves as the scanner child, as the host does, and runs no test. */
bool startedAsScannerChild (int argc, char** argv)
{
    const auto argument = "--" + juce::String (orvo::scan::childIdentifier) + ":";

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith (argument))
            return true;

    return false;
}

int runAsScannerChild (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    orvo::scan::Worker worker ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    if (! worker.initialiseFromCommandLine (arguments.joinIntoString (" "), orvo::scan::childIdentifier))
        return 1;

    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (startedAsScannerChild (argc, argv))
        return runAsScannerChild (argc, argv);

    testing::InitGoogleTest (&argc, argv);
    const orvo::test::TemporaryFolder home ("orvorack-tests-home");
    isolateFromUser (home.getFolder());
    tolerateXErrors();
    orvo::test::AssertionLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    int result = 0;

    {
        // The framework (message manager, desktop) lives for the whole run, as in the host.
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
