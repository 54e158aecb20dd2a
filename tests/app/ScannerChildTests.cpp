#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace
{
// The process ids whose parent is this process.
juce::Array<int> childProcesses()
{
    juce::Array<int> children;
    std::unique_ptr<DIR, decltype (&closedir)> proc (opendir ("/proc"), closedir);

    while (auto* entry = readdir (proc.get()))
    {
        const juce::String name (entry->d_name);

        if (! name.containsOnly ("0123456789"))
            continue;

        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        // /proc files report no size, so read them as streams.
        std::ifstream statFile ("/proc/" + name.toStdString() + "/stat");
        std::string stat;
        std::getline (statFile, stat);
        const auto nameEnd = stat.rfind (')');
        int parent = 0;

        if (nameEnd != std::string::npos && std::sscanf (stat.c_str() + nameEnd + 1, " %*c %d", &parent) == 1
             && parent == getpid())
            children.add (name.getIntValue());
    }

    return children;
}

bool processHasWindow (int pid)
{
    juce::ChildProcess search;
    return search.start ("xdotool search --pid " + juce::String (pid))
        && search.readAllProcessOutput().trim().isNotEmpty();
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

    ASSERT_TRUE (coordinator->launchWorkerProcess (juce::File (ORVO_HOST_EXECUTABLE), "orvorack-plugin-scanner", 2500));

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
    ASSERT_TRUE (child.start (juce::StringArray { ORVO_HOST_EXECUTABLE, "--orvorack-plugin-scanner:p0123456789abcdef" }));

    EXPECT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u);
}
