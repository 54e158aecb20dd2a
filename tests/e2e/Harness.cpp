/*
 * Runs the real host on a private desktop: an Xvfb display, an openbox window manager and a JACK
 * server with the dummy driver, each a child process with its own log. Process forks, signals and
 * reaps one child. Session starts the display first, because openbox and the host need its number,
 * and ends the host before the programs it depends on. Windows are found and operated through
 * short-lived command-line tools on that display. JackClient plays, records and sends MIDI by
 * handing buffers to JACK's process thread through atomic flags.
 */
#include "e2e/Harness.h"
#include "support/FrameworkAssertions.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; makeEnvironment reads the inherited variables
// through it.
extern char** environ;

namespace orvo::e2e
{
namespace
{
// Harness trouble is thrown rather than recorded as a test failure, so that constructors can stop
// half way and the test does not go on without its desktop.
[[noreturn]] void fail (const juce::String& what)
{
    throw std::runtime_error (what.toStdString());
}

// Searches PATH in the parent, since execve itself does not. A name with a slash is returned
// unchecked; otherwise the first executable match wins, and an empty result means that nothing was
// found.
juce::String findProgram (const juce::String& name)
{
    if (name.containsChar ('/'))
        return name;

    for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
    {
        // A relative PATH entry becomes an empty File, which the existence test below rejects,
        // because juce::File expects absolute paths.
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();

        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

/** The test runner's environment with the given changes, as "KEY=value" strings. */
std::vector<std::string> makeEnvironment (const juce::StringPairArray& set, const juce::StringArray& unset)
{
    // Inherited entries named in either list are dropped first and the new values appended
    // afterwards, so no variable set here occurs twice. A key in both lists ends up set.
    std::vector<std::string> result;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const auto text = juce::String::fromUTF8 (*entry);
        const auto key = text.upToFirstOccurrenceOf ("=", false, false);

        // Passes on the original bytes, not the decoded text, which serves only to find the key.
        if (! set.containsKey (key) && ! unset.contains (key))
            result.push_back (*entry);
    }

    for (auto& key : set.getAllKeys())
        result.push_back ((key + "=" + set[key]).toStdString());

    return result;
}

// The pointers lead into the strings' own buffers: the vector must outlive the result and stay
// unchanged. The closing null is how execve finds the end of the list.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> result;

    for (auto& s : strings)
        result.push_back (s.data());

    result.push_back (nullptr);
    return result;
}

// An exit with code 3 gives exited and code 3; a death by SIGKILL gives signal 9 with exited left
// as it was. The two never occur together.
ExitStatus decode (int waitStatus)
{
    ExitStatus result;

    if (WIFEXITED (waitStatus))
    {
        result.exited = true;
        result.code = WEXITSTATUS (waitStatus);
    }
    else if (WIFSIGNALED (waitStatus))
    {
        result.signal = WTERMSIG (waitStatus);
    }

    return result;
}

/** Reads the newline-terminated text a child writes to a pipe, e.g. Xvfb's display number. */
juce::String readLine (int fd, int timeoutMs)
{
    std::string text;
    // One deadline covers the whole line, so a child that writes a few characters at a time cannot
    // stretch the wait: poll gets only the time that remains.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (text.find ('\n') == std::string::npos)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            break;

        pollfd p { fd, POLLIN, 0 };

        if (poll (&p, 1, (int) (deadline - now)) <= 0)
            break;

        char buffer[64];
        const auto n = read (fd, buffer, sizeof (buffer));

        // Zero means that every write end is closed, for instance because the child has died. What
        // came so far is returned, and the caller has to judge whether it is complete.
        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    return juce::String (text).trim();
}

// Parameterised tests have slashes in their names: "ServerEnds/Suite.Test/Killed" becomes
// "ServerEnds_Suite.Test_Killed", a single folder instead of three nested ones.
juce::String sanitise (const juce::String& name)
{
    return juce::File::createLegalFileName (name.replaceCharacters ("/ ", "__"));
}

/** Variables through which a child could reach the user's session, plug-ins or X server. */
const juce::StringArray isolatedVariables { "XAUTHORITY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS",
                                            "LV2_PATH", "VST3_PATH", "WAYLAND_DISPLAY" };

// openbox with only what the tests need: Alt+F4 asks the focused window to close.
constexpr const char* openboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew></focus>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
</openbox_config>
)";

void silenceJack()
{
    // The handlers belong to the whole process, so a static initialiser sets them once, however
    // many clients are opened and from whichever thread.
    static const bool once = []
    {
        // libjack prints every failed attempt while a server comes up.
        jack_set_error_function ([] (const char*) {});
        jack_set_info_function ([] (const char*) {});
        return true;
    }();

    juce::ignoreUnused (once);
}

// Returns null when no server of that name answers. JackNoStartServer keeps libjack from launching
// one by itself, and JackServerName makes it read the name passed as the last argument.
jack_client_t* openJackClient (const juce::String& serverName, const juce::String& clientName)
{
    silenceJack();
    jack_status_t status {};
    return jack_client_open (clientName.toRawUTF8(),
                             (jack_options_t) (JackNoStartServer | JackServerName),
                             &status, serverName.toRawUTF8());
}

// Joined with the process id in the names made from them, so that neither parallel test processes
// nor repeated use within one process collide.
std::atomic<int> sessionCounter { 0 }, clientCounter { 0 };
} // namespace

//==============================================================================
JackClientOpenLock::JackClientOpenLock (int timeoutMs)
{
    // Next to the sockets it is about, which every process of this machine shares.
    const juce::File shm ("/dev/shm");
    const auto path = (shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory))
                          .getChildFile ("orvo-e2e-jack-client-open.lock").getFullPathName();
    // Close-on-exec matters for the lock: flock belongs to the open file description, so a child
    // that kept the descriptor would go on holding the lock after this object had closed its own.
    fd = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

    // Without a lock file the test goes on unlocked, and the destructor has nothing to release.
    if (fd < 0)
        return;

    // Polls with LOCK_NB because a blocking flock has no timeout. Running out of time is not an
    // error: the lock reduces interference between processes, and the test may still pass without
    // it.
    if (! waitUntil ([this] { return flock (fd, LOCK_EX | LOCK_NB) == 0; }, timeoutMs, 20))
    {
        std::cerr << "e2e: went on without the JACK client lock after " << timeoutMs << " ms" << std::endl;
        close (fd);
        fd = -1;
    }
}

JackClientOpenLock::~JackClientOpenLock()
{
    if (fd >= 0)
        close (fd);     // releases the lock
}

juce::String uniqueClientName (const juce::String& prefix)
{
    // Gives names such as "orvo-e2e-check-4242-7", where 4242 is the process id and 7 the running
    // count.
    return prefix + "-" + juce::String (getpid()) + "-" + juce::String (++clientCounter);
}

//==============================================================================
juce::String ExitStatus::describe() const
{
    if (exited)
        return "exit status " + juce::String (code);

    if (signal != 0)
        return "killed by signal " + juce::String (signal) + " (" + juce::String (strsignal (signal)) + ")";

    return "not ended";
}

void PrintTo (const ExitStatus& status, std::ostream* stream)
{
    *stream << status.describe();
}

//==============================================================================
Process::~Process()
{
    // No child outlives its Process object, even when a test leaves early through an assertion or
    // an exception. For one that was never started this does nothing.
    stop();
}

// Launches one child with its output in a file. The object can be used again once its child has
// ended, which is how the host and the JACK server are restarted within one session; the old
// status is then forgotten.
void Process::start (const Options& options)
{
    jassert (! isRunning());

    const auto program = findProgram (options.arguments[0]);

    if (program.isEmpty())
        fail ("program not found: " + options.arguments[0]);

    // Everything the child needs is prepared before fork: between fork and exec a child of
    // a threaded process may only make async-signal-safe calls.
    std::vector<std::string> argumentStrings;
    for (auto& a : options.arguments)
        argumentStrings.push_back (a.toStdString());
    // The resolved path replaces the given name, because execve below takes its program from
    // argv[0].
    argumentStrings[0] = program.toStdString();

    auto environmentStrings = makeEnvironment (options.environment, options.unsetEnvironment);
    auto argv = pointersTo (argumentStrings);
    auto envp = pointersTo (environmentStrings);

    const auto outputPath = options.output == juce::File() ? juce::String ("/dev/null")
                                                            : options.output.getFullPathName();
    // Appending keeps the output of earlier starts when a program is restarted with the same log,
    // and the child's output and error streams share this one descriptor.
    const int outputFd = open (outputPath.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int inputFd = open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (outputFd < 0 || inputFd < 0)
        fail ("cannot open " + outputPath + ": " + juce::String (strerror (errno)));

    // Taken before fork, so that the child can tell whether its parent is still the same process.
    const auto parent = getpid();
    const auto child = fork();

    if (child == 0)
    {
        // A test runner that crashes or is killed by ctest takes its children with it.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        // The death signal is sent only for a parent that dies after the request. If it had died
        // before, the child would already have another parent, so it ends here by itself.
        if (getppid() != parent)
            _exit (127);

        // Ignored signals and the blocked mask survive exec; the child starts clean.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        // The calls for SIGKILL and SIGSTOP fail, as their actions cannot be changed; the result
        // is ignored for that reason.
        for (int s = 1; s < NSIG; ++s)
            sigaction (s, &defaultAction, nullptr);

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        // The copies made by dup2 do not carry the close-on-exec flag, so streams 0 to 2 survive
        // execve while the original descriptors close.
        dup2 (inputFd, 0);
        dup2 (outputFd, 1);
        dup2 (outputFd, 2);

        // Copying descriptor 3 onto itself would change nothing and leave its close-on-exec flag
        // set, so in that case the flag is cleared directly.
        if (options.descriptorForFd3 == 3)
            fcntl (3, F_SETFD, 0);
        else if (options.descriptorForFd3 >= 0)
            dup2 (options.descriptorForFd3, 3);

        execve (argv[0], argv.data(), envp.data());
        // Reached only when execve has failed. _exit skips the exit handlers and buffered streams
        // copied from the test runner, and the parent sees status 127.
        _exit (127);
    }

    close (outputFd);
    close (inputFd);

    // Tested after the parent's descriptors are closed, so a failed fork does not leak them. The
    // pid is stored only for a real child.
    if (child < 0)
        fail ("fork failed: " + juce::String (strerror (errno)));

    pid = child;
    status.reset();
}

// True means that there is nothing left to wait for: never started, ended before, or ended just
// now. The status is kept from then on, because a reaped process id may be given to another
// process and must not be waited for again.
bool Process::reap (bool block)
{
    if (! wasStarted() || status.has_value())
        return true;

    int waitStatus = 0;
    const auto result = waitpid (pid, &waitStatus, block ? 0 : WNOHANG);

    if (result == pid)
    {
        status = decode (waitStatus);
        return true;
    }

    if (result < 0 && errno != EINTR)
    {
        status = ExitStatus {};     // not our child any more: nothing left to wait for
        return true;
    }

    // Either the child is still running or a signal interrupted the wait; in both cases the caller
    // may ask again.
    return false;
}

bool Process::isRunning()
{
    // Asking also collects a child that has ended, so a zombie counts as not running.
    return wasStarted() && ! reap (false);
}

bool Process::sendSignal (int signalNumber)
{
    // The check comes first so that a reaped id is never signalled. A child that ends in between
    // is still unreaped, which keeps its id reserved.
    return isRunning() && kill (pid, signalNumber) == 0;
}

std::optional<ExitStatus> Process::waitForExit (int timeoutMs)
{
    if (! wasStarted())
        return std::nullopt;

    // The result is not needed: after a timeout the status is simply still empty, which is what
    // the caller receives.
    waitUntil ([this] { return reap (false); }, timeoutMs, 5);
    return status;
}

// Asks with SIGTERM, waits for the grace time and then uses SIGKILL. A process that had already
// ended keeps its own status, so stop can also be called just to learn how it went.
ExitStatus Process::stop (int graceMs)
{
    if (! wasStarted())
        return {};

    if (sendSignal (SIGTERM) && ! waitForExit (graceMs).has_value())
    {
        kill (pid, SIGKILL);

        // A blocking reap returns false when a signal interrupts it, hence the loop; after SIGKILL
        // the end is certain to come.
        while (! reap (true))
        {
        }
    }

    // Returns at once if the status is known already, and otherwise waits for it, since the next
    // line dereferences it.
    reap (true);
    return *status;
}

//==============================================================================
RunResult run (const juce::StringArray& arguments, const juce::StringPairArray& environment, int timeoutMs)
{
    // The temporary file is deleted when the function returns, so its text has to be copied into
    // the result before that.
    juce::TemporaryFile output ("orvo-e2e-output");
    RunResult result;

    {
        // The inner block ends the process before its output is read, so a tool that ran into the
        // timeout cannot still be writing.
        Process process;
        Process::Options options;
        options.arguments = arguments;
        options.environment = environment;
        options.unsetEnvironment = isolatedVariables;
        options.output = output.getFile();
        process.start (options);

        // Stays empty when the tool did not finish in time; the stop that follows ends it, but its
        // forced end is not reported as the tool's own status.
        result.status = process.waitForExit (timeoutMs);
        process.stop (1000);
    }

    result.output = output.getFile().loadFileAsString();
    return result;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. It runs on the calling thread, and the wait may overrun by one
// poll interval and one slow check.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }
}

//==============================================================================
Session::Session (SessionOptions sessionOptions)
    : options (sessionOptions)
{
    getSettingsFolder().createDirectory();
    artefacts = makeArtefactFolder();
    jackServerName = "orvo-e2e-" + juce::String (getpid()) + "-" + juce::String (++sessionCounter);

    // If one of these starts throws, the Session destructor does not run, but its Process members
    // are destroyed and stop the children that were already up.
    startXServer();
    startWindowManager();

    if (options.startJackServer)
        startJackServer();
}

Session::~Session()
{
    // Taken before anything is stopped, while the display still shows the state in which the test
    // failed.
    if (::testing::Test::HasFailure() && xServer.isRunning())
        takeScreenshot ("on-failure");

    // The host goes first, with 10 seconds to quit, so that its log is complete before it is
    // searched and its audio server does not vanish under it.
    host.stop (10000);
    expectNoFrameworkReports();

    // Asked again because the search of the logs may itself have added a failure, which then also
    // deserves the end of the output.
    if (::testing::Test::HasFailure() && host.wasStarted())
        std::cerr << "---- end of the host's output (" << artefacts.getChildFile ("host.log").getFullPathName()
                  << ") ----\n" << getHostOutput().getLastCharacters (4000) << "\n----" << std::endl;

    // A server that was killed or crashed had no chance to clean up after itself; one that ended
    // normally needs no second start.
    if (jackServer.wasStarted() && ! jackServer.stop().isCleanExit())
        freeJackServerEntry();

    windowManager.stop();
    xServer.stop();
}

void Session::expectNoFrameworkReports() const
{
    // Any leak report fails the test. An assertion fails it unless the support code gives a reason
    // to accept that line; an empty reason means that there is none.
    for (auto& logName : hostLogNames)
        for (auto& line : juce::StringArray::fromLines (artefacts.getChildFile (logName).loadFileAsString()))
            if ((line.contains ("JUCE Assertion failure") && orvo::test::reasonToAcceptFrameworkAssertion (line).isEmpty())
                 || line.contains ("Leaked objects detected"))
                ADD_FAILURE() << "the host reported in " << logName << ": " << line;
}

juce::File Session::makeArtefactFolder() const
{
    juce::String name ("session");

    // Outside a running test there is no test info, and the plain name "session" remains.
    if (auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        name = sanitise (juce::String (test->test_suite_name()) + "." + test->name());

    // A test with more than one session gets one folder per session.
    static juce::String lastName;
    // Counts sessions in a row with the same name: the first gets "Suite.Test", the second
    // "Suite.Test-2". Another test name sets the count back to 1.
    static int sessionsInTest = 0;
    sessionsInTest = (name == lastName) ? sessionsInTest + 1 : 1;
    lastName = name;

    if (sessionsInTest > 1)
        name << "-" << sessionsInTest;

    auto folder = juce::File (ORVO_BUILD_DIR).getChildFile ("e2e-artefacts").getChildFile (name);
    // Clears what an earlier run left, so old screenshots and appended logs are not taken for this
    // run's. Symbolic links inside are not followed.
    folder.deleteRecursively (false);
    folder.createDirectory();
    return folder;
}

// Describes the private desktop to a child. The display number is known only once startXServer has
// finished, so programs that need it must be started afterwards.
juce::StringPairArray Session::getEnvironment() const
{
    juce::StringPairArray environment;
    environment.set ("HOME", getHome().getFullPathName());
    environment.set ("XDG_CONFIG_HOME", getConfigHome().getFullPathName());
    environment.set ("DISPLAY", display);
    environment.set ("JACK_DEFAULT_SERVER", jackServerName);
    // Keeps libjack in the children from launching a server of its own, which would hide that the
    // session's server is down.
    environment.set ("JACK_NO_START_SERVER", "1");
    return environment;
}

void Session::startXServer()
{
    // Xvfb picks a free display itself and writes its number to fd 3 once it accepts clients.
    int fds[2];

    // Both ends close on exec, so Xvfb receives only the copy of the write end placed on
    // descriptor 3.
    if (pipe2 (fds, O_CLOEXEC) != 0)
        fail ("pipe failed");

    Process::Options xOptions;
    xOptions.arguments = { "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                           "-nolisten", "tcp", "-noreset" };
    xOptions.unsetEnvironment = isolatedVariables;
    xOptions.output = artefacts.getChildFile ("xvfb.log");
    xOptions.descriptorForFd3 = fds[1];

    try
    {
        xServer.start (xOptions);
    }
    catch (...)
    {
        // A failed start would otherwise leave both ends open, as nothing else owns them.
        close (fds[0]);
        close (fds[1]);
        throw;
    }

    // The parent has to give up its write end before reading. While it is open, the pipe never
    // reports its end, and an Xvfb that died at once would cost the whole timeout.
    close (fds[1]);
    const auto number = readLine (fds[0], options.startTimeoutMs);
    close (fds[0]);

    // The empty case needs its own test, because containsOnly accepts an empty string; it arises
    // when Xvfb died or stayed silent.
    if (! number.containsOnly ("0123456789") || number.isEmpty())
        fail ("Xvfb did not report a display; see " + xOptions.output.getFullPathName());

    display = ":" + number;
}

void Session::startWindowManager()
{
    const auto config = getHome().getChildFile ("openbox-rc.xml");
    config.replaceWithText (openboxConfig);

    Process::Options wmOptions;
    wmOptions.arguments = { "openbox", "--sm-disable", "--config-file", config.getFullPathName() };
    wmOptions.environment = getEnvironment();
    wmOptions.unsetEnvironment = isolatedVariables;
    wmOptions.output = artefacts.getChildFile ("openbox.log");
    windowManager.start (wmOptions);

    // A window manager announces itself on the root window once it manages the screen.
    const bool managing = waitUntil ([this]
    {
        // The tool itself runs even when the property is absent, so the text decides and not its
        // exit status.
        return runOnDisplay ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).output.contains ("window id");
    }, options.startTimeoutMs, 50);

    if (! managing)
        fail ("openbox did not take over display " + display);
}

// Also serves to bring the server back after stopJackServer: the name stays the same for the whole
// session, so clients that look for it find the new one.
void Session::startJackServer()
{
    Process::Options jackOptions;
    jackOptions.arguments = { "jackd", "-n", jackServerName, "-d", "dummy",
                              "-r", juce::String (options.sampleRate),
                              "-p", juce::String (options.periodFrames),
                              "-C", juce::String (options.jackCapturePorts),
                              "-P", juce::String (options.jackPlaybackPorts) };
    jackOptions.environment = getEnvironment();
    jackOptions.unsetEnvironment = isolatedVariables;
    jackOptions.output = artefacts.getChildFile ("jackd.log");
    jackServer.start (jackOptions);

    const bool accepting = waitUntil ([this]
    {
        // A dead server ends the wait early with true, which is why the result is checked together
        // with isRunning below.
        if (! jackServer.isRunning())
            return true;

        // Opening a real client is the test of readiness, as a running process may not accept
        // clients yet. The client is closed at once, and each try uses a new name.
        if (auto* client = openJackClient (jackServerName, uniqueClientName ("orvo-e2e-check")))
        {
            jack_client_close (client);
            return true;
        }

        return false;
    }, options.startTimeoutMs, 50);

    if (! accepting || ! jackServer.isRunning())
        fail ("the JACK server " + jackServerName + " did not come up; see " + jackOptions.output.getFullPathName());
}

// The given signal decides how the server ends; stop then waits for it, and helps with SIGTERM and
// finally SIGKILL should it linger. The server is gone when this returns.
void Session::stopJackServer (int signalNumber)
{
    jackServer.sendSignal (signalNumber);
    jackServer.stop();
}

// Starts a server under the same name again and lets it end in the ordinary way, to release what
// the unclean end left behind. Called from the destructor, so an exception from the start is
// printed and not passed on.
void Session::freeJackServerEntry()
{
    try
    {
        startJackServer();
    }
    catch (const std::exception& e)
    {
        std::cerr << "could not free the JACK server entry of " << jackServerName << ": " << e.what() << std::endl;
    }

    jackServer.stop();
}

void Session::startHost (const juce::StringArray& arguments, int startUpTimeoutMs)
{
    // The host opens its JACK client while it builds its main window.
    JackClientOpenLock lock;
    host.start (hostOptions (arguments));

    // The lock is held until a window shows, the host has ended or the time is up. None of these
    // is reported here; callers learn the outcome from waitForHostWindow or waitForHostExit.
    waitUntil ([this] { return ! host.isRunning() || findHostWindow() != 0; }, startUpTimeoutMs, 50);
}

Process::Options Session::hostOptions (const juce::StringArray& arguments, const juce::String& logName)
{
    // Remembers each log once for the search at the end of the session, including logs of hosts
    // that a test starts with these options itself.
    hostLogNames.addIfNotAlreadyThere (logName);

    Process::Options started;
    started.arguments.add (ORVO_HOST_EXECUTABLE);
    started.arguments.addArray (arguments);
    started.environment = getEnvironment();
    started.unsetEnvironment = isolatedVariables;
    started.output = artefacts.getChildFile (logName);
    return started;
}

juce::String Session::getHostOutput() const
{
    // Holds the output of all starts that went into this log. To see only a later start, a test
    // notes the length beforehand and looks past it.
    return artefacts.getChildFile ("host.log").loadFileAsString();
}

RunResult Session::runOnDisplay (const juce::StringArray& arguments, int timeoutMs) const
{
    return run (arguments, getEnvironment(), timeoutMs);
}

unsigned long Session::findHostWindow() const
{
    // "Orvo Rack", or "Orvo Rack  -  <file>" once a session file is open; not a dialog whose
    // title begins with the same words.
    const auto found = runOnDisplay ({ "xdotool", "search", "--all", "--onlyvisible",
                                       "--pid", juce::String (host.getPid()), "--name", "^Orvo Rack($|  )" });
    // With several matches the first line counts. No match leaves an empty text, which reads as 0,
    // the value for no window.
    return (unsigned long) found.output.upToFirstOccurrenceOf ("\n", false, false).trim().getLargeIntValue();
}

unsigned long Session::findHostWindowNamed (const juce::String& title) const
{
    const auto found = runOnDisplay ({ "xdotool", "search", "--all", "--onlyvisible",
                                       "--pid", juce::String (host.getPid()), "--name", title });

    // xdotool treats the title as a regular expression found anywhere in a name, so each hit is
    // compared with the exact title before it counts.
    for (auto& line : juce::StringArray::fromLines (found.output))
        if (const auto window = (unsigned long) line.trim().getLargeIntValue(); window != 0 && getWindowTitle (window) == title)
            return window;

    return 0;
}

juce::String Session::getWindowTitle (unsigned long window) const
{
    const auto result = runOnDisplay ({ "xdotool", "getwindowname", juce::String (window) });
    // Only line ends are trimmed, so spaces that belong to the title survive. A window that has
    // gone gives an empty title.
    return result.succeeded() ? result.output.trimCharactersAtEnd ("\n") : juce::String();
}

Session::WindowGeometry Session::getWindowGeometry (unsigned long window) const
{
    const auto result = runOnDisplay ({ "xdotool", "getwindowgeometry", "--shell", juce::String (window) });

    if (! result.succeeded())
        return {};

    juce::StringPairArray values;

    // The tool prints lines such as "WIDTH=1440", which are split at the first equals sign; a key
    // that is missing reads as 0 below.
    for (auto& line : juce::StringArray::fromLines (result.output))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

bool Session::isStackedAbove (unsigned long upper, unsigned long lower) const
{
    // The root's stacking list names the managed windows bottom to top.
    const auto result = runOnDisplay ({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" });
    juce::Array<juce::int64> order;

    // The ids follow the "#" as hexadecimal numbers, "0x1400003, 0x1600007", while xdotool gives
    // decimal ones; both are compared as numbers.
    for (auto& token : juce::StringArray::fromTokens (result.output.fromFirstOccurrenceOf ("#", false, false), ",", {}))
        order.add (token.trim().getHexValue64());

    const auto upperIndex = order.indexOf ((juce::int64) upper);
    const auto lowerIndex = order.indexOf ((juce::int64) lower);
    // A window missing from the list has index -1, and the answer is then false, whichever way
    // round the two are asked.
    return upperIndex >= 0 && lowerIndex >= 0 && upperIndex > lowerIndex;
}

// Coordinates count from the window's own top left corner. True means that the tool ran, not that
// the host has already reacted, so callers wait for the effect themselves.
bool Session::clickInWindow (unsigned long window, int x, int y)
{
    // Without --sync, which waits forever when the pointer is already there.
    const auto result = runOnDisplay ({ "xdotool", "mousemove", "--window", juce::String (window),
                                        juce::String (x), juce::String (y), "click", "1" });

    if (! result.succeeded())
        std::cerr << "xdotool click: " << result.output << std::endl;

    return result.succeeded();
}

// The text is typed first, then the keys in their order, stopping at the first failure. Input goes
// to whichever window has the focus, so the caller has to see to that beforehand.
bool Session::typeIntoFocusedWindow (const juce::String& text, const juce::StringArray& keys)
{
    if (text.isNotEmpty() && ! runOnDisplay ({ "xdotool", "type", "--delay", "50", text }).succeeded())
        return false;

    for (auto& key : keys)
        if (! runOnDisplay ({ "xdotool", "key", key }).succeeded())
            return false;

    return true;
}

unsigned long Session::waitForHostWindow (int timeoutMs, int settleMs)
{
    // The framework replaces the main window's X window once shortly after first showing
    // it; a window counts once it has stayed the same for the settle time.
    unsigned long window = 0;
    auto sameSince = juce::Time::getMillisecondCounter();

    const bool settled = waitUntil ([&]
    {
        // A host that has ended will show no window any more, so the wait stops; the return value
        // below tells this case from success.
        if (! host.isRunning())
            return true;

        const auto now = juce::Time::getMillisecondCounter();
        const auto found = findHostWindow();

        // Every change restarts the settle time, including a window that disappears. With 500 ms
        // to settle, window A seen at 0 and B from 300 means that B is accepted at 800 at the
        // earliest.
        if (found != window)
        {
            window = found;
            sameSince = now;
        }

        return window != 0 && now - sameSince >= (juce::uint32) settleMs;
    }, timeoutMs, 100);

    return settled && host.isRunning() ? window : 0;
}

// True only for a close request that ended the host with a clean exit; a crash while quitting
// makes it false.
bool Session::quitNormally (unsigned long window)
{
    if (window == 0 || ! closeWindowThroughWindowManager (window))
        return false;

    const auto status = waitForHostExit();
    return status.has_value() && status->isCleanExit();
}

bool Session::closeWindowThroughWindowManager (unsigned long window)
{
    // Alt+F4 through XTEST reaches openbox's key binding (a key event sent to the window
    // itself would not); openbox then sends WM_DELETE_WINDOW to the active window.
    const auto runStep = [this] (const juce::StringArray& step)
    {
        const auto result = runOnDisplay (step);

        if (! result.succeeded())
            std::cerr << step.joinIntoString (" ") << ": "
                      << (result.status.has_value() ? result.status->describe() : juce::String ("timed out"))
                      << "\n" << result.output << std::endl;

        return result.succeeded();
    };

    const auto activate = [&] (unsigned long w)
    {
        // With --sync the tool returns once the window is active, so the key that follows does not
        // go to another one. An id of 0 is refused without running anything.
        return w != 0 && runStep ({ "xdotool", "windowactivate", "--sync", juce::String (w) });
    };

    // On a loaded machine the key can arrive before openbox has made the window active;
    // asking again is harmless, since a host that quits has no window left to close.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // Should the window have been replaced since the caller found it, take the current one.
        if (! (activate (window) || activate (findHostWindow()))
            || ! runStep ({ "xdotool", "key", "--clearmodifiers", "alt+F4" }))
            return ! host.isRunning();

        // Three seconds for the host to quit before the next attempt. Should it end later, the
        // next activation fails, and the check of the running host then still counts that as
        // success.
        if (waitUntil ([this] { return ! host.isRunning(); }, 3000, 50))
            return true;
    }

    return false;
}

juce::File Session::takeScreenshot (const juce::String& name)
{
    const auto file = artefacts.getChildFile (sanitise (name) + ".png");
    // The result is ignored, since a picture is only an aid for whoever reads the failure; the
    // returned file may therefore not exist.
    runOnDisplay ({ "import", "-window", "root", file.getFullPathName() }, 20000);
    return file;
}

//==============================================================================
JackClient::Signal JackClient::sine (double frequencyHz, float amplitude, double sampleRate)
{
    // The phase comes from the frame number and not from a running sum, so the tone continues
    // without a jump from one buffer to the next. At 1000 Hz and 48000 frames per second one
    // period takes 48 frames.
    const auto step = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    return [step, amplitude] (juce::int64 frame) { return amplitude * (float) std::sin (step * (double) frame); };
}

JackClient::JackClient (const juce::String& serverName, int numRecordPorts, const juce::String& clientName)
{
    client = openJackClient (serverName, clientName);

    if (client == nullptr)
        fail ("cannot connect to the JACK server " + serverName);

    playPort = jack_port_register (client, "play", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiPort = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

    for (int i = 1; i <= numRecordPorts; ++i)
        recordPorts.push_back (jack_port_register (client, ("rec_" + juce::String (i)).toRawUTF8(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

    // Both callbacks are set before activation, because JACK starts calling process as soon as the
    // client is active. The ports it uses exist by then too.
    jack_set_process_callback (client, processCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);

    if (jack_activate (client) != 0)
    {
        // The destructor does not run for an object whose constructor throws, so the client is
        // closed here.
        jack_client_close (client);
        fail ("cannot activate the JACK client " + clientName);
    }
}

JackClient::~JackClient()
{
    // Closing also ends the callbacks, which use this object's buffers, before those members are
    // destroyed.
    jack_client_close (client);
}

double JackClient::getSampleRate() const
{
    return (double) jack_get_sample_rate (client);
}

juce::String JackClient::getClientName() const
{
    // Asks JACK for the name, since the server may change a requested one that is already taken.
    return juce::String (juce::CharPointer_UTF8 (jack_get_client_name (client)));
}

bool JackClient::portExists (const juce::String& portName) const
{
    return jack_port_by_name (client, portName.toRawUTF8()) != nullptr;
}

bool JackClient::isConnected (const juce::String& portName, const juce::String& otherPortName) const
{
    auto* port = jack_port_by_name (client, portName.toRawUTF8());
    // A port that does not exist yet counts as not connected, so waitForConnection can begin
    // before the host has registered its ports.
    return port != nullptr && jack_port_connected_to (port, otherPortName.toRawUTF8()) != 0;
}

bool JackClient::waitForPort (const juce::String& portName, int timeoutMs) const
{
    return waitUntil ([&] { return portExists (portName); }, timeoutMs);
}

bool JackClient::waitForConnection (const juce::String& portName, const juce::String& otherPortName, int timeoutMs) const
{
    return waitUntil ([&] { return isConnected (portName, otherPortName); }, timeoutMs);
}

// Plays a signal into one port while recording others, one take per entry of recordFrom and in the
// same order. Empty when a connection fails or the take does not finish. Latency is not removed,
// so tests look at a later part of the take.
std::optional<std::vector<std::vector<float>>> JackClient::playAndRecord (const juce::String& playInto,
                                                                           Signal signalToPlay,
                                                                           const juce::StringArray& recordFrom,
                                                                           double seconds)
{
    jassert (! armed.load());
    jassert (recordFrom.size() <= (int) recordPorts.size());

    const auto own = [this] (jack_port_t* port) { return juce::String (jack_port_name (port)); };
    std::vector<std::pair<juce::String, juce::String>> connections;

    // An empty name means recording only; the signal is then generated but reaches nobody.
    if (playInto.isNotEmpty())
        connections.emplace_back (own (playPort), playInto);

    for (int i = 0; i < recordFrom.size(); ++i)
        connections.emplace_back (recordFrom[i], own (recordPorts[(size_t) i]));

    bool connected = true;

    // After the first failure the remaining connections are not tried. The clean-up below still
    // goes through the whole list, and its results are ignored.
    for (auto& [source, destination] : connections)
        connected = connected && jack_connect (client, source.toRawUTF8(), destination.toRawUTF8()) == 0;

    std::optional<std::vector<std::vector<float>>> result;

    if (connected)
    {
        // The process thread does not look at any of this until `armed` is set.
        signal = std::move (signalToPlay);
        takeFrames = (size_t) std::ceil (seconds * getSampleRate());
        // The buffers get their full size here, so the process thread merely copies into them and
        // never allocates.
        takes.assign ((size_t) recordFrom.size(), std::vector<float> (takeFrames, 0.0f));
        framesDone = 0;
        done.store (false);
        // Set last, with release order: a process thread that reads it as true with acquire order
        // also sees the signal, the buffers and the counters written above.
        armed.store (true, std::memory_order_release);

        // The take's own length plus 10 seconds for a loaded machine: 11 seconds for a take of
        // one. The result is a copy, so the members stay for the next take.
        if (waitUntil ([this] { return done.load (std::memory_order_acquire); }, (int) (seconds * 1000.0) + 10000))
            result = takes;

        // A take that timed out may be in the process thread's hands for one more cycle:
        // the buffers stay members, and the next take starts well after that.
        armed.store (false);
    }

    for (auto& [source, destination] : connections)
        jack_disconnect (client, source.toRawUTF8(), destination.toRawUTF8());

    return result;
}

// Sends one message per process cycle, in order, and returns once the last has left. The temporary
// connection is removed again in either case. An empty list counts as sent.
bool JackClient::sendMidi (const juce::String& sendInto, const std::vector<std::vector<juce::uint8>>& messages)
{
    jassert (! midiArmed.load());
    const juce::String own (jack_port_name (midiPort));

    if (jack_connect (client, own.toRawUTF8(), sendInto.toRawUTF8()) != 0)
        return false;

    // A connection takes effect at a cycle boundary: let two cycles pass before sending.
    const auto cyclesBefore = cycles.load();
    auto sent = waitUntil ([&] { return cycles.load() >= cyclesBefore + 2; }, 10000);

    if (sent)
    {
        midiMessages = messages;
        midiSent.store (0);
        midiArmed.store (true, std::memory_order_release);
        // The allowance grows by 10 ms per message: 100 messages get 11 seconds. The message list
        // is not touched while the process thread is armed.
        sent = waitUntil ([&] { return midiSent.load (std::memory_order_acquire) >= midiMessages.size(); },
                          10000 + 10 * (int) messages.size());
        midiArmed.store (false);

        // The last message is in the port's buffer of its cycle: let that cycle end.
        const auto cyclesAfter = cycles.load();
        waitUntil ([&] { return cycles.load() >= cyclesAfter + 2; }, 10000);
    }

    // Only now may the connection go, as the receiver could otherwise miss the last message.
    jack_disconnect (client, own.toRawUTF8(), sendInto.toRawUTF8());
    return sent;
}

int JackClient::processCallback (unsigned int frames, void* self)
{
    return static_cast<JackClient*> (self)->process (frames);
}

int JackClient::xrunCallback (void* self)
{
    // Atomic because JACK reports dropouts from a thread of its own.
    static_cast<JackClient*> (self)->xruns.fetch_add (1);
    return 0;
}

void JackClient::sendQueuedMidi (unsigned int frames)
{
    auto* buffer = jack_port_get_buffer (midiPort, frames);
    // Has to happen in every cycle, armed or not, because a JACK MIDI output buffer must be
    // cleared before it is written and could otherwise repeat old events.
    jack_midi_clear_buffer (buffer);

    if (! midiArmed.load (std::memory_order_acquire))
        return;

    const auto next = midiSent.load();

    if (next < midiMessages.size())
    {
        const auto& message = midiMessages[next];
        jack_midi_event_write (buffer, 0, message.data(), message.size());
        // Counted only after the message is in the buffer; the release order lets the waiting
        // thread rely on that.
        midiSent.store (next + 1, std::memory_order_release);
    }
}

// Runs on JACK's real-time thread, so it takes no lock and allocates nothing itself. The MIDI port
// is served in every cycle, the audio take only between armed and done.
int JackClient::process (unsigned int frames)
{
    sendQueuedMidi (frames);
    cycles.fetch_add (1);

    auto* out = static_cast<float*> (jack_port_get_buffer (playPort, frames));

    // Once done is set, the buffers are left alone, because the waiting thread may be copying
    // them. The output is filled with silence, as it would otherwise keep whatever the buffer
    // held.
    if (! armed.load (std::memory_order_acquire) || done.load())
    {
        std::fill (out, out + frames, 0.0f);
        return 0;
    }

    // Cuts the last cycle to what the take still needs: for 48000 frames in periods of 1024, 46
    // full cycles give 47104 and the next one adds 896, followed by 128 frames of silence.
    const auto todo = std::min ((size_t) frames, takeFrames - framesDone);

    for (size_t i = 0; i < frames; ++i)
        out[i] = (i < todo && signal != nullptr) ? signal ((juce::int64) (framesDone + i)) : 0.0f;

    for (size_t p = 0; p < takes.size(); ++p)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (recordPorts[p], frames));
        std::copy (in, in + todo, takes[p].begin() + (std::ptrdiff_t) framesDone);
    }

    framesDone += todo;

    // The release order publishes the recorded samples together with the flag, for the acquire in
    // playAndRecord.
    if (framesDone >= takeFrames)
        done.store (true, std::memory_order_release);

    return 0;
}

//==============================================================================
double rms (const std::vector<float>& samples, size_t from, size_t to)
{
    // The end is clamped to the samples there are, and an empty range gives 0 instead of a
    // division by zero. A full-period sine of amplitude 0.5 gives about 0.354.
    to = std::min (to, samples.size());

    if (from >= to)
        return 0.0;

    double sum = 0.0;

    for (auto i = from; i < to; ++i)
        sum += (double) samples[i] * (double) samples[i];

    return std::sqrt (sum / (double) (to - from));
}

} // namespace orvo::e2e
