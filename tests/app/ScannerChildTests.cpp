#include "plugins/TestPlugins.h"
#include "support/ScanFixtures.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/wait.h>

namespace
{
// The process ids whose parent is this process.
juce::Array<int> childProcesses()
{
    juce::Array<int> children;

    for (const auto& child : orvo::test::childProcesses())
        children.add (child.pid);

    return children;
}

bool processHasWindow (int pid)
{
    // Standard output only: with other tests' windows coming and going on the same display,
    // xdotool reports X errors on its error stream.
    juce::ChildProcess search;

    if (! search.start ("xdotool search --pid " + juce::String (pid), juce::ChildProcess::wantStdOut))
        return false;

    for (const auto& line : juce::StringArray::fromLines (search.readAllProcessOutput()))
        if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
            return true;

    return false;
}

bool waitForExit (int pid, int timeoutMs)
{
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
         juce::Time::getMillisecondCounter() < deadline;)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
            return true;

        juce::Thread::sleep (20);
    }

    return false;
}
} // namespace

TEST (ScannerChild, ShowsNoWindowAndEndsWhenItsConnectionIsLost)
{
    const auto before = childProcesses();
    auto coordinator = std::make_unique<juce::ChildProcessCoordinator>();

    ASSERT_TRUE (coordinator->launchWorkerProcess (orvo::test::hostExecutable(), orvo::scan::childIdentifier, 2500));

    int child = 0;

    // The fork has happened when the launch returns, but give a loaded machine a moment.
    for (int attempt = 0; attempt < 100 && child == 0; ++attempt)
    {
        for (auto pid : childProcesses())
            if (! before.contains (pid))
                child = pid;

        if (child == 0)
            juce::Thread::sleep (20);
    }

    ASSERT_NE (child, 0);

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
        juce::Thread::sleep (500);
        EXPECT_FALSE (processHasWindow (child));
    }

    coordinator.reset();
    EXPECT_TRUE (waitForExit (child, 5000));
}

TEST (ScannerChild, ThatCannotReachItsHostQuitsInsteadOfBecomingAHost)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { orvo::test::hostExecutable().getFullPathName(), "--orvorack-plugin-scanner:p0123456789abcdef" }));

    EXPECT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u);
}

// The host refuses to start without a display; the scanner child, the same executable, must
// not: it opens no window.
TEST (ScannerChild, ScansWithoutADisplay)
{
    setenv ("DISPLAY", "unix:/nonexistent/orvo-display:0", 1);

    orvo::test::SkipRecord skips;
    juce::KnownPluginList list;
    list.setCustomScanner (std::make_unique<orvo::scan::OutOfProcessScanner> (skips.action(), orvo::test::hostExecutable()));
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

    orvo::test::runOnScanningThread ([&]
    {
        list.scanAndAddFile (orvo::test::plugins::bundle (orvo::test::plugins::gain).getFullPathName(), false, found, format);
    });

    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, orvo::test::plugins::gain);
    EXPECT_TRUE (skips.takeSkips().empty());
}
