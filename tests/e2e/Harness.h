#pragma once

#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <sys/types.h>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

/** Tools for end-to-end tests of the real executable: a session with its own HOME, X
    server, window manager and JACK server, the host started inside it, and a JACK client
    that plays into and records from the host's ports. Nothing here touches the user's
    settings, plug-in folders, display or JACK server, and every process is stopped by its
    PID when the object that started it goes. */
namespace orvo::e2e
{

//==============================================================================
/** How a child process ended: its exit code, or the signal that killed it. */
struct ExitStatus
{
    bool exited = false;
    int code = -1;
    int signal = 0;

    bool isCleanExit() const noexcept     { return exited && code == 0; }
    juce::String describe() const;
};

void PrintTo (const ExitStatus&, std::ostream*);

//==============================================================================
/** A child process with an environment of the test's choosing. Its standard output and
    error go to a file (or nowhere), its standard input is /dev/null. It is stopped with
    SIGTERM, then SIGKILL, and reaped when this object goes; it is also killed when the
    test runner dies without running destructors. */
class Process
{
public:
    struct Options
    {
        juce::StringArray arguments;            // arguments[0]: a path, or a name looked up in PATH
        juce::StringPairArray environment;      // set on top of the test runner's environment
        juce::StringArray unsetEnvironment;     // removed from it
        juce::File output;                      // standard output and error, appended; none when default
        int descriptorForFd3 = -1;              // handed to the child as its file descriptor 3
    };

    Process() = default;
    ~Process();

    /** Throws std::runtime_error when the program cannot be found or started. A process
        that has ended may be started again. */
    void start (const Options&);

    pid_t getPid() const noexcept               { return pid; }
    bool wasStarted() const noexcept            { return pid > 0; }
    bool isRunning();

    /** False when the process has already ended (it is never signalled once reaped). */
    bool sendSignal (int signalNumber);

    /** The exit status, or nothing when the process still runs after the timeout. */
    std::optional<ExitStatus> waitForExit (int timeoutMs);

    /** SIGTERM, then SIGKILL after the grace time; always reaps. */
    ExitStatus stop (int graceMs = 5000);

private:
    bool reap (bool block);

    pid_t pid = -1;
    std::optional<ExitStatus> status;

    JUCE_DECLARE_NON_COPYABLE (Process)
};

//==============================================================================
struct RunResult
{
    std::optional<ExitStatus> status;   // nothing: it timed out and was stopped
    juce::String output;                // standard output and error

    bool succeeded() const              { return status.has_value() && status->isCleanExit(); }
};

/** Runs a short-lived tool to its end and returns what it printed. */
RunResult run (const juce::StringArray& arguments, const juce::StringPairArray& environment = {},
               int timeoutMs = 10000);

/** Polls the condition every few milliseconds until it holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs = 20);

//==============================================================================
/** Serialises the moments at which a host opens its JACK client, across all test
    processes of this user. libjack makes the socket through which a new client answers
    its server from the client's name and the user alone, not from the server's name:
    two hosts called "Orvo Rack" that open their clients at the same moment on two
    different servers take each other's socket, and one of them ends up without audio.
    Session::startHost holds this lock until the host is up; a test that makes a running
    host reopen its device holds it around that. Our own clients use unique names. */
class JackClientOpenLock
{
public:
    explicit JackClientOpenLock (int timeoutMs = 120000);
    ~JackClientOpenLock();

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (JackClientOpenLock)
};

/** A JACK client name that no other test process uses. */
juce::String uniqueClientName (const juce::String& prefix);

//==============================================================================
struct SessionOptions
{
    int jackCapturePorts = 2;       // jackd dummy -C
    int jackPlaybackPorts = 2;      // jackd dummy -P
    int sampleRate = 48000;
    int periodFrames = 256;
    int startTimeoutMs = 20000;     // for each of the X server, window manager and JACK server
    bool startJackServer = true;    // false: the test starts it later with Session::startJackServer
};

/** One host run in an environment of its own: a temporary HOME (XDG_CONFIG_HOME is
    HOME/.config), an Xvfb on a free display with openbox managing it, and a JACK dummy
    server under a unique name. The constructor brings all of that up (and throws
    std::runtime_error if it cannot); startHost then starts the real executable inside it.
    Logs and screenshots go to build/e2e-artefacts/<Suite>.<Test>/. The destructor stops the
    host first, then the JACK server, window manager and X server, and removes HOME; when the
    test has failed it first takes a screenshot and prints the end of the host's output.

    Declare a JackClient connected to this session after the session, so that it closes
    before the JACK server stops. */
class Session
{
public:
    explicit Session (SessionOptions = {});
    ~Session();

    //==============================================================================
    const juce::File& getHome() const noexcept              { return home.getFolder(); }
    juce::File getConfigHome() const                        { return getHome().getChildFile (".config"); }
    juce::File getSettingsFolder() const                    { return getConfigHome().getChildFile ("Orvo Rack"); }
    juce::File getSettingsFile() const                      { return getSettingsFolder().getChildFile ("Orvo Rack.settings"); }
    juce::File getCrashMarker() const                       { return getSettingsFolder().getChildFile ("running.flag"); }
    juce::File getAutosaveFile() const                      { return getSettingsFolder().getChildFile ("last-session.orvorack"); }
    const juce::File& getArtefactFolder() const noexcept    { return artefacts; }
    juce::String getDisplay() const                         { return display; }
    juce::String getJackServerName() const                  { return jackServerName; }
    const SessionOptions& getOptions() const noexcept       { return options; }

    /** HOME, XDG_CONFIG_HOME, DISPLAY and JACK_DEFAULT_SERVER of this session. */
    juce::StringPairArray getEnvironment() const;

    //==============================================================================
    /** Starts the host of this build tree (the tests' build, with the framework's checks) with
        the session's environment; its output goes to host.log.
        Returns once the host has started up (its main window has appeared) or has ended,
        or after the time-out, holding a JackClientOpenLock until then. A host expected to
        show no window should be started with a short time-out. */
    void startHost (const juce::StringArray& arguments = {}, int startUpTimeoutMs = 30000);

    /** How startHost starts the host, for a test that starts another host process in this
        session itself (on the same HOME), with its output going to the named log. The
        session's end fails the test when a host printed a framework assertion or leak into
        one of these logs. */
    Process::Options hostOptions (const juce::StringArray& arguments = {}, const juce::String& logName = "host.log");

    /** Sends a signal to the session's X server, e.g. to take the display away from a running host. */
    bool signalXServer (int signalNumber)                   { return xServer.sendSignal (signalNumber); }

    Process& getHost() noexcept                             { return host; }
    bool isHostRunning()                                    { return host.isRunning(); }
    bool signalHost (int signalNumber)                      { return host.sendSignal (signalNumber); }
    std::optional<ExitStatus> waitForHostExit (int timeoutMs = 20000)  { return host.waitForExit (timeoutMs); }

    /** What the host has printed so far. */
    juce::String getHostOutput() const;

    //==============================================================================
    /** Starts the session's JACK server (again, after stopJackServer), under the session's
        server name; returns once it accepts clients. Throws std::runtime_error when it does not. */
    void startJackServer();

    /** Ends the JACK server with the signal (SIGKILL for a crash, SIGTERM for a normal stop)
        and reaps it. */
    void stopJackServer (int signalNumber);

    //==============================================================================
    /** The host's visible main window ("Orvo Rack") once it has stayed the same X window
        for the settle time; 0 when none appeared in time or the host ended. */
    unsigned long waitForHostWindow (int timeoutMs = 30000, int settleMs = 1000);

    /** The host's visible main window now, or 0. */
    unsigned long findHostWindow() const;

    /** Asks openbox to close the window, as the user does with its close button or Alt+F4:
        the window manager sends WM_DELETE_WINDOW, so the application decides what happens.
        (`xdotool windowclose` would destroy the window behind the application's back.) */
    bool closeWindowThroughWindowManager (unsigned long window);

    /** Closes the window through the window manager and waits for the host to exit; true
        when it exited cleanly (status 0). */
    bool quitNormally (unsigned long window);

    /** A screenshot of the whole display, as <artefacts>/<name>.png. */
    juce::File takeScreenshot (const juce::String& name);

    /** A visible window of the host whose title is exactly this text, or 0. */
    unsigned long findHostWindowNamed (const juce::String& title) const;

    /** The title of a window; empty when it is gone. */
    juce::String getWindowTitle (unsigned long window) const;

    /** A window's position on the screen and its size; all zero when it is gone. */
    struct WindowGeometry { int x = 0, y = 0, width = 0, height = 0; };
    WindowGeometry getWindowGeometry (unsigned long window) const;

    /** True when the window manager stacks `upper` above `lower`. */
    bool isStackedAbove (unsigned long upper, unsigned long lower) const;

    /** Clicks the left button at a point given in the window's own coordinates. */
    bool clickInWindow (unsigned long window, int x, int y);

    /** Types text, then presses the keys (xdotool key names, e.g. "Return"), into the
        window that has the keyboard focus. */
    bool typeIntoFocusedWindow (const juce::String& text, const juce::StringArray& keys = {});

    /** Runs an X tool (xdotool, xprop, import ...) on this session's display. */
    RunResult runOnDisplay (const juce::StringArray& arguments, int timeoutMs = 10000) const;

private:
    void startXServer();
    void startWindowManager();
    juce::File makeArtefactFolder() const;

    /** Adds a test failure for every framework assertion and leak the hosts printed (the
        framework's checks are on in the tests' build); called once the host has ended. */
    void expectNoFrameworkReports() const;

    /** A JACK server that did not end cleanly (killed, or its shutdown cut short) leaves its
        entry in JACK's table of servers, which holds eight for all of the user's servers and
        is freed only by a server of the same name: the destructor starts one and stops it. */
    void freeJackServerEntry();

    SessionOptions options;
    orvo::test::TemporaryFolder home { "orvo-e2e-home" };
    juce::File artefacts;
    juce::String display, jackServerName;
    juce::StringArray hostLogNames;     // the logs of the hosts started in this session

    // Declared in start order: members are destroyed in reverse, the host first.
    Process xServer, windowManager, jackServer, host;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

//==============================================================================
/** A JACK client of the tests, on a named server: it can wait for ports and connections,
    play a signal into one port and record others at the same time, sample-synchronously,
    and send MIDI. Its ports are "play" (output), "rec_1" ... "rec_N" (inputs) and
    "midi_out" (MIDI output). */
class JackClient
{
public:
    /** The signal played, as a function of the frame number from the start of the take;
        called on JACK's process thread, so it must not block or allocate. */
    using Signal = std::function<float (juce::int64 frame)>;

    static Signal sine (double frequencyHz, float amplitude, double sampleRate);

    /** Throws std::runtime_error when the server cannot be reached. */
    JackClient (const juce::String& serverName, int recordPorts = 2,
                const juce::String& clientName = uniqueClientName ("orvo-e2e-probe"));
    ~JackClient();

    double getSampleRate() const;
    juce::String getClientName() const;

    bool portExists (const juce::String& portName) const;
    bool isConnected (const juce::String& portName, const juce::String& otherPortName) const;
    bool waitForPort (const juce::String& portName, int timeoutMs = 20000) const;
    bool waitForConnection (const juce::String& portName, const juce::String& otherPortName,
                            int timeoutMs = 20000) const;

    /** Plays the signal into `playInto` (none when empty) and records the ports named in
        `recordFrom` for the given time; returns one take per recorded port, all starting at
        the frame where the signal starts. The connections made are undone afterwards.
        Returns nothing when a connection fails or the take does not complete. */
    std::optional<std::vector<std::vector<float>>> playAndRecord (const juce::String& playInto,
                                                                   Signal signal,
                                                                   const juce::StringArray& recordFrom,
                                                                   double seconds);

    /** Sends the MIDI messages into `sendInto`, one per process cycle, in order; returns once
        all have gone out. The connection is undone afterwards. False when the connection
        fails or the messages do not all go out in time. */
    bool sendMidi (const juce::String& sendInto, const std::vector<std::vector<juce::uint8>>& messages);

    /** The xruns the server has reported since this client opened. */
    int getXrunCount() const noexcept       { return xruns.load(); }

private:
    static int processCallback (unsigned int frames, void* self);
    static int xrunCallback (void* self);
    int process (unsigned int frames);
    void sendQueuedMidi (unsigned int frames);

    jack_client_t* client = nullptr;
    jack_port_t* playPort = nullptr;
    jack_port_t* midiPort = nullptr;
    std::vector<jack_port_t*> recordPorts;

    // Shared with the process thread: the take is set up while `armed` is false, and the
    // process thread sets `done` when it has filled it.
    Signal signal;
    std::vector<std::vector<float>> takes;
    size_t takeFrames = 0, framesDone = 0;
    std::atomic<bool> armed { false }, done { false };

    // Shared with the process thread in the same way: the messages are set while
    // `midiArmed` is false; the process thread advances `midiSent`.
    std::vector<std::vector<juce::uint8>> midiMessages;
    std::atomic<size_t> midiSent { 0 };
    std::atomic<bool> midiArmed { false };
    std::atomic<juce::int64> cycles { 0 };
    std::atomic<int> xruns { 0 };

    JUCE_DECLARE_NON_COPYABLE (JackClient)
};

//==============================================================================
/** Root-mean-square level of samples [from, to). */
double rms (const std::vector<float>& samples, size_t from, size_t to);

} // namespace orvo::e2e
