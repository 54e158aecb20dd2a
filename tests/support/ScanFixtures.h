#pragma once

// Fixtures of the scanner tests: the processes this test process has started, a scanning
// thread like the plug-in list component's, and a record of the files the scanner skipped.

#include "scan/OutOfProcessScanner.h"
#include "support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvo::test
{

/** One child process of this process as /proc shows it. */
struct ChildProcess
{
    int pid = 0;
    char state = '?';           // 'Z' for a zombie
    std::string commandLine;    // arguments separated by spaces; empty for a zombie
};

/** The whole of a /proc file; empty once the process has gone (a stream would throw then). */
inline std::string readProcFile (const std::string& path)
{
    std::string content;
    const auto fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return content;

    char chunk[4096];
    ssize_t n = 0;

    while ((n = read (fd, chunk, sizeof (chunk))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            content.append (chunk, (size_t) n);

    close (fd);
    return content;
}

/** Every process whose parent is this process. */
inline std::vector<ChildProcess> childProcesses()
{
    std::vector<ChildProcess> children;
    struct CloseDir { void operator() (DIR* d) const { closedir (d); } };
    std::unique_ptr<DIR, CloseDir> proc (opendir ("/proc"));

    while (auto* entry = readdir (proc.get()))
    {
        const auto pid = std::atoi (entry->d_name);

        if (pid <= 0)
            continue;

        const auto folder = "/proc/" + std::to_string (pid) + "/";
        const auto stat = readProcFile (folder + "stat");
        const auto nameEnd = stat.rfind (')');
        ChildProcess child;
        int parent = 0;

        if (nameEnd == std::string::npos
             || std::sscanf (stat.c_str() + nameEnd + 1, " %c %d", &child.state, &parent) != 2
             || parent != getpid())
            continue;

        child.pid = pid;
        child.commandLine = readProcFile (folder + "cmdline");
        std::replace (child.commandLine.begin(), child.commandLine.end(), '\0', ' ');
        children.push_back (child);
    }

    return children;
}

/** The process ids of this process's zombie children. */
inline juce::Array<int> zombieChildren()
{
    juce::Array<int> zombies;

    for (auto& child : childProcesses())
        if (child.state == 'Z')
            zombies.add (child.pid);

    return zombies;
}

/** The process ids of this process's running scanner children. */
inline juce::Array<int> scannerChildren()
{
    juce::Array<int> scanners;

    for (auto& child : childProcesses())
        if (child.state != 'Z' && child.commandLine.find ("--orvorack-plugin-scanner:") != std::string::npos)
            scanners.add (child.pid);

    return scanners;
}

//==============================================================================
/** The skips an OutOfProcessScanner reported, and the notices built from them on the
    message thread, as the main component does: the scanner's callback only posts. */
struct SkipRecord
{
    struct Skip
    {
        juce::String fileOrIdentifier;
        bool noResponse = false;
    };

    /** The action to give the scanner. What it posts stays valid after the record is gone. */
    orvo::scan::OutOfProcessScanner::SkipAction action()
    {
        return [state = state] (const juce::String& fileOrIdentifier, bool noResponse)
        {
            {
                const std::lock_guard<std::mutex> lock (state->mutex);
                state->skips.push_back ({ fileOrIdentifier, noResponse });
            }

            juce::MessageManager::callAsync ([state, fileOrIdentifier, noResponse]
                                             {
                                                 state->notices.add (orvo::scan::skipNotice (fileOrIdentifier, noResponse));
                                             });
        };
    }

    /** The skips reported since the last call. Any thread. */
    std::vector<Skip> takeSkips()
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return std::exchange (state->skips, {});
    }

    /** The notices delivered so far. Message thread. */
    const juce::StringArray& notices() const    { return state->notices; }

private:
    struct State
    {
        std::mutex mutex;
        std::vector<Skip> skips;
        juce::StringArray notices;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

//==============================================================================
/** Runs work on a thread-pool thread, as the plug-in list component runs its scans, while
    this (the message) thread keeps dispatching messages; returns when the work is done and
    the messages it posted have been delivered. */
inline void runOnScanningThread (std::function<void()> work)
{
    juce::ThreadPool pool (1);
    pool.addJob ([&work] { work(); });

    while (pool.getNumJobs() > 0)
        orvo::test::pumpMessages (20);

    orvo::test::pumpMessages (50);
}

/** The executable that the scanner children are started from: the host. */
inline juce::File hostExecutable()
{
    return juce::File (ORVO_HOST_EXECUTABLE);
}

} // namespace orvo::test
