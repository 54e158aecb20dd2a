#include "Coordinator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo::scan
{

namespace
{
constexpr int connectTimeoutMs = 2500;

// How long a child that has answered everything may take to quit after the kill message
// before it is killed; an idle child quits in a few tens of milliseconds.
constexpr int exitGraceMs = 1000;

/** Reads a file of /proc whole (those report no size); empty when the process has gone.
    Plain reads: a stream would throw when the process exits in the middle of the read. */
std::string readProcFile (pid_t pid, const char* name)
{
    std::string content;
    const auto path = "/proc/" + std::to_string (pid) + "/" + name;
    const auto fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return content;

    char chunk[4096];

    for (;;)
    {
        const auto n = read (fd, chunk, sizeof (chunk));

        if (n > 0)
            content.append (chunk, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    close (fd);
    return content;
}

/** The processes whose parent is this process. */
std::set<pid_t> childProcesses()
{
    std::set<pid_t> children;
    struct CloseDir { void operator() (DIR* d) const { closedir (d); } };
    std::unique_ptr<DIR, CloseDir> proc (opendir ("/proc"));

    if (proc == nullptr)
        return children;

    const auto self = getpid();

    while (auto* entry = readdir (proc.get()))
    {
        const auto pid = (pid_t) std::atoi (entry->d_name);

        if (pid <= 0)
            continue;

        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto stat = readProcFile (pid, "stat");
        const auto nameEnd = stat.rfind (')');
        int parent = 0;

        if (nameEnd != std::string::npos
             && std::sscanf (stat.c_str() + nameEnd + 1, " %*c %d", &parent) == 1
             && parent == self)
            children.insert (pid);
    }

    return children;
}

/** The scanner child that appeared since the snapshot was taken: the new child whose
    command line carries the scanner argument, or else the only new child (one that has
    not reached exec yet, or has already exited and lost its command line). 0 if neither. */
pid_t findNewScannerChild (const std::set<pid_t>& before)
{
    const auto argument = "--" + std::string (childIdentifier) + ":";
    std::set<pid_t> added;

    for (auto pid : childProcesses())
    {
        if (before.count (pid) != 0)
            continue;

        if (readProcFile (pid, "cmdline").find (argument) != std::string::npos)
            return pid;

        added.insert (pid);
    }

    return added.size() == 1 ? *added.begin() : 0;
}

/** Ends a child of this process and reaps it: waits up to graceMs for it to exit by
    itself, then kills it. Only this pid is ever waited for. */
void endChildProcess (pid_t pid, int graceMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) graceMs;

    for (;;)
    {
        const auto result = waitpid (pid, nullptr, WNOHANG);

        if (result == pid || (result < 0 && errno != EINTR))
            return;

        if (juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (5);
    }

    kill (pid, SIGKILL);

    while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

/** Launches are serialised so that a new child is never taken for another coordinator's. */
std::mutex& launchMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

//==============================================================================
Coordinator::~Coordinator()
{
    // Sends the kill message and closes the connection, after which the framework calls
    // no handler of this object any more.
    killWorkerProcess();

    if (childProcessId <= 0)
        return;

    bool busy = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        busy = unansweredRequests > 0;
    }

    // A child still working on a request is inside a plug-in's code and does not see the
    // kill message; one that never connected has nobody to tell it to quit.
    endChildProcess (childProcessId, busy || ! connected ? 0 : exitGraceMs);
}

bool Coordinator::launch (const juce::File& executable)
{
    jassert (childProcessId == 0);

    // The framework forks before it looks at the executable: a missing one would leave
    // a child that fails in exec and that nobody could find to reap.
    if (! executable.existsAsFile())
        return false;

    const std::lock_guard<std::mutex> lock (launchMutex());
    const auto before = childProcesses();

    // The child's output goes to /dev/null: nobody would read a pipe, and a plug-in that
    // talks much would fill it and block the child as if it hung.
    connected = launchWorkerProcess (executable, childIdentifier, connectTimeoutMs, 0);
    childProcessId = (int) findNewScannerChild (before);
    return connected;
}

bool Coordinator::sendRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    if (! connected)
        return false;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        // A reply that was never taken belongs to an earlier request.
        pendingReply.reset();
        gotReply = false;
        ++unansweredRequests;
    }

    return sendMessageToWorker (makeRequest (formatName, fileOrIdentifier));
}

Coordinator::Response Coordinator::waitForResponse (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    condition.wait_until (lock, std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs),
                          [this] { return gotReply || connectionLost; });

    Response response;

    if (! (gotReply || connectionLost))
        return response;

    response.kind = connectionLost ? Response::connectionLost : Response::reply;

    if (! connectionLost)
        response.xml = std::move (pendingReply);

    pendingReply.reset();
    gotReply = false;
    connectionLost = false;
    return response;
}

juce::MemoryBlock Coordinator::makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryOutputStream stream;
    stream.writeString (formatName);
    stream.writeString (fileOrIdentifier);
    return stream.getMemoryBlock();
}

void Coordinator::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    auto xml = juce::XmlDocument (message.toString()).getDocumentElement();

    const std::lock_guard<std::mutex> lock (mutex);

    if (unansweredRequests > 0 && --unansweredRequests > 0)
        return;

    pendingReply = std::move (xml);
    gotReply = true;
    condition.notify_one();
}

void Coordinator::handleConnectionLost()
{
    const std::lock_guard<std::mutex> lock (mutex);
    connectionLost = true;
    condition.notify_one();
}

} // namespace orvo::scan
