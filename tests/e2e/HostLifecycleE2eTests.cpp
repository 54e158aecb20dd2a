// The host as a user meets it: started as its own process with a display, a window
// manager and a JACK server, fed and recorded through JACK, ended by signals and by the
// window manager.

#include "app/Application.h"
#include "e2e/Harness.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <initializer_list>

namespace
{
const juce::String hostIn1 ("Orvo Rack:in_1");
const juce::String hostOut1 ("Orvo Rack:out_1");
const juce::String hostOut2 ("Orvo Rack:out_2");

bool waitForCrashMarker (orvo::e2e::Session& session)
{
    return orvo::e2e::waitUntil ([&] { return session.getCrashMarker().existsAsFile(); }, 10000);
}

/** Starts the host on an autosave of these racks and returns once the host has autosaved the
    restored session itself, which it does 2 s after the load. */
void startHostOnAutosave (orvo::e2e::Session& session, std::initializer_list<juce::ValueTree> racks)
{
    const auto autosave = session.getAutosaveFile();
    ASSERT_TRUE (orvo::test::writeSession (orvo::test::sessionOf (racks), autosave));
    ASSERT_TRUE (autosave.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    // As the file holds it: the framework sets whole seconds.
    const auto written = autosave.getLastModificationTime();

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    ASSERT_TRUE (waitForCrashMarker (session));
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return autosave.getLastModificationTime() != written; }, 10000, 100));
}

/** A display on which no X server runs: the lowest number from 900 on without a socket or
    lock file. (With DISPLAY unset, the framework would try ":0", which a parallel test's
    X server may hold.) */
juce::String unusedDisplay()
{
    for (int number = 900;; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
            && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            return ":" + juce::String (number);
}

/** Trials of a quit while the servers go: four in a test run; ORVO_SHUTDOWN_TRIALS asks for
    more (at most 1000), half of them with the servers stopped and half with them killed. */
int shutdownTrials()
{
    const auto asked = juce::SystemStats::getEnvironmentVariable ("ORVO_SHUTDOWN_TRIALS", {}).getIntValue();
    return asked > 0 ? juce::jmin (asked, 1000) : 4;
}

/** The racks named in an autosave, or nothing when it is not a session. */
std::optional<juce::StringArray> racksInAutosave (const orvo::e2e::Session& session)
{
    const auto xml = juce::parseXML (session.getAutosaveFile());

    if (xml == nullptr || ! xml->hasTagName ("ORVORACK"))
        return std::nullopt;

    juce::StringArray racks;

    for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
        racks.add (rack->getStringAttribute ("name"));

    return racks;
}

/** A host started in the session besides its own, on the same HOME; waits for it to end. */
struct OtherHost
{
    OtherHost (orvo::e2e::Session& session, const juce::String& logName, const juce::StringPairArray& environment = {},
               const juce::StringArray& arguments = {})
        : log (session.getArtefactFolder().getChildFile (logName))
    {
        auto options = session.hostOptions (arguments, logName);
        options.environment.addArray (environment);
        process.start (options);
        status = process.waitForExit (20000);
    }

    juce::String output() const     { return log.loadFileAsString(); }

    const juce::File log;
    orvo::e2e::Process process;
    std::optional<orvo::e2e::ExitStatus> status;
};
} // namespace

//==============================================================================
TEST (E2eHostAudio, DefaultRackPassesInputOneToOutputsOneAndTwoAtUnityGain)
{
    orvo::e2e::Session session;
    orvo::e2e::JackClient jack (session.getJackServerName());
    session.startHost();

    // The host connects its ports to the server's system ports by itself.
    ASSERT_TRUE (jack.waitForConnection (hostIn1, "system:capture_1")) << "the host's in_1 never got connected";
    ASSERT_TRUE (jack.waitForConnection (hostOut1, "system:playback_1"));
    ASSERT_TRUE (jack.waitForConnection (hostOut2, "system:playback_2"));

    constexpr float amplitude = 0.5f;
    const auto takes = jack.playAndRecord (hostIn1, orvo::e2e::JackClient::sine (1000.0, amplitude, jack.getSampleRate()),
                                           { hostOut1, hostOut2 }, 1.0);
    ASSERT_TRUE (takes.has_value()) << "the take did not complete";

    // The first half holds the connection, the device's latency and any gain ramp; the
    // second half is 500 whole periods of 1 kHz at 48 kHz.
    const auto expectedRms = amplitude / std::sqrt (2.0);

    for (size_t channel = 0; channel < takes->size(); ++channel)
    {
        const auto& take = (*takes)[channel];
        const auto level = orvo::e2e::rms (take, take.size() / 2, take.size());
        const auto peak = *std::max_element (take.begin() + (std::ptrdiff_t) (take.size() / 2), take.end());

        // Within 0.1 dB: a dummy server on a loaded machine now and then drops or repeats a
        // period, which moves the level of the take by a few tenths of a percent.
        EXPECT_NEAR (level / expectedRms, 1.0, 0.01) << "output " << channel + 1 << ": rms " << level;
        EXPECT_NEAR (peak, amplitude, 0.001) << "output " << channel + 1;
    }
}

//==============================================================================
TEST (E2eHostLifecycle, CrashMarkerLiesNextToTheSettingsWhileRunning)
{
    orvo::e2e::Session session;
    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u) << "no window \"Orvo Rack\" appeared";

    EXPECT_TRUE (waitForCrashMarker (session)) << session.getCrashMarker().getFullPathName() << " missing";
    EXPECT_TRUE (session.isHostRunning());
}

//==============================================================================
// Every way the system or the user asks the host to quit ends it normally: exit status
// 0, and the crash marker removed, so the next start does not offer crash recovery.
struct QuitRequest
{
    const char* name;
    bool (*request) (orvo::e2e::Session&, unsigned long window);
};

void PrintTo (const QuitRequest& request, std::ostream* stream)
{
    *stream << request.name;
}

class E2eHostQuit : public ::testing::TestWithParam<QuitRequest>
{
};

TEST_P (E2eHostQuit, ExitsWithStatusZeroAndRemovesTheCrashMarker)
{
    orvo::e2e::Session session;
    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u) << "no window \"Orvo Rack\" appeared";
    ASSERT_TRUE (waitForCrashMarker (session)) << "no crash marker to remove";

    ASSERT_TRUE (GetParam().request (session, window)) << "could not deliver " << GetParam().name;

    const auto status = session.waitForHostExit (20000);
    ASSERT_TRUE (status.has_value()) << "the host still runs 20 s after " << GetParam().name;
    EXPECT_TRUE (status->isCleanExit()) << status->describe();
    EXPECT_FALSE (session.getCrashMarker().exists());
}

INSTANTIATE_TEST_SUITE_P (Requests, E2eHostQuit,
    ::testing::Values (QuitRequest { "SIGTERM", [] (orvo::e2e::Session& s, unsigned long) { return s.signalHost (SIGTERM); } },
                       QuitRequest { "SIGINT",  [] (orvo::e2e::Session& s, unsigned long) { return s.signalHost (SIGINT); } },
                       QuitRequest { "SIGHUP",  [] (orvo::e2e::Session& s, unsigned long) { return s.signalHost (SIGHUP); } },
                       QuitRequest { "WindowManagerClose",
                                     [] (orvo::e2e::Session& s, unsigned long w) { return s.closeWindowThroughWindowManager (w); } }),
    [] (const ::testing::TestParamInfo<QuitRequest>& row) { return std::string (row.param.name); });

//==============================================================================
// Without a display the host has no screen for its window: it says so and ends before it
// touches the crash marker or the autosave of the last run.
TEST (E2eHostLifecycle, WithoutADisplayRefusesToStartAndLeavesMarkerAndAutosaveAsTheyWere)
{
    for (bool crashedBefore : { false, true })
    {
        SCOPED_TRACE (crashedBefore ? "after a crash" : "after a normal exit");
        orvo::e2e::Session session;
        const auto autosave = session.getAutosaveFile();
        ASSERT_TRUE (orvo::test::writeSession (orvo::test::sessionOf ({ orvo::test::rackTree (1, "Vox") }), autosave));
        const auto savedSession = autosave.loadFileAsString();

        if (crashedBefore)
        {
            ASSERT_TRUE (session.getCrashMarker().create());
        }

        juce::StringPairArray noDisplay;
        noDisplay.set ("DISPLAY", unusedDisplay());
        const OtherHost host (session, "host-without-display.log", noDisplay);

        ASSERT_TRUE (host.status.has_value()) << "the host still runs without a display";
        EXPECT_EQ (host.status->describe(), "exit status 1");
        EXPECT_TRUE (host.output().contains ("no display")) << host.output();
        EXPECT_EQ (session.getCrashMarker().existsAsFile(), crashedBefore);
        EXPECT_EQ (autosave.loadFileAsString(), savedSession);
    }
}

// When the X server goes away under a running host, the host ends through its normal
// shutdown: the session is autosaved and the marker removed, so that the next start
// restores it without a crash question.
TEST (E2eHostLifecycle, LosingTheDisplayAutosavesTheSessionAndExits)
{
    orvo::e2e::Session session;
    ASSERT_NO_FATAL_FAILURE (startHostOnAutosave (session, { orvo::test::rackTree (1, "Vox"), orvo::test::rackTree (2, "Keys") }));

    // Only the final autosave may write it again.
    ASSERT_TRUE (session.getAutosaveFile().deleteFile());

    ASSERT_TRUE (session.signalXServer (SIGKILL));
    const auto status = session.waitForHostExit (20000);

    ASSERT_TRUE (status.has_value()) << "the host still runs 20 s after its display went";
    EXPECT_EQ (status->describe(), "exit status 1");
    EXPECT_TRUE (session.getHostOutput().contains ("the connection to the display was lost")) << session.getHostOutput();
    EXPECT_EQ (racksInAutosave (session), std::optional<juce::StringArray> ({ "Vox", "Keys" }));
    EXPECT_FALSE (session.getCrashMarker().exists());
}

// A second host on the settings folder of a running one would take its crash marker for a
// crash and share its autosave: it refuses to start, says so and how to run one beside it in
// a window (a user who started it from a desktop reads no error stream) and on the error
// stream, and brings the running host's window to the front. A scanner child on the same
// folder is not refused.
TEST (E2eHostLifecycle, ASecondHostOnTheSameSettingsFolderRefusesToStart)
{
    orvo::e2e::Session session;
    ASSERT_NO_FATAL_FAILURE (startHostOnAutosave (session, { orvo::test::rackTree (1, "Vox") }));

    // Once the first host's restore has been autosaved, nothing writes either file for a minute.
    const auto autosave = session.getAutosaveFile();
    const auto savedSession = autosave.loadFileAsString();
    const auto autosaveTime = autosave.getLastModificationTime();
    const auto markerTime = session.getCrashMarker().getLastModificationTime();

    // Minimised, so that bringing it to the front shows.
    const auto firstWindow = session.findHostWindow();
    ASSERT_TRUE (session.runOnDisplay ({ "xdotool", "windowminimize", "--sync", juce::String (firstWindow) }).succeeded());
    ASSERT_EQ (session.findHostWindow(), 0u);

    orvo::e2e::Process second;
    second.start (session.hostOptions ({}, "second-host.log"));
    const auto log = session.getArtefactFolder().getChildFile ("second-host.log");

    const auto refusal = [&]
    {
        const auto found = session.runOnDisplay ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String (second.getPid()),
                                                   "--name", OrvoRackApplication::refusalTitle });
        return (unsigned long) found.output.upToFirstOccurrenceOf ("\n", false, false).trim().getLargeIntValue();
    };

    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return refusal() != 0; }, 20000, 100)) << log.loadFileAsString();
    EXPECT_TRUE (orvo::e2e::waitUntil ([&] { return session.findHostWindow() == firstWindow; }, 5000, 100))
        << "the running host's window is not in front";
    session.takeScreenshot ("refusal");
    EXPECT_TRUE (second.isRunning()) << "it waits for the window to be dismissed";

    // Dismissed with the window manager's close key (Alt+F4), which acts on the active window.
    for (int attempt = 0; attempt < 5 && second.isRunning(); ++attempt)
        if (const auto window = refusal(); window != 0
            && session.runOnDisplay ({ "xdotool", "windowactivate", "--sync", juce::String (window) }).succeeded())
        {
            session.runOnDisplay ({ "xdotool", "key", "--clearmodifiers", "alt+F4" });
            orvo::e2e::waitUntil ([&] { return ! second.isRunning(); }, 3000, 50);
        }

    const auto secondStatus = second.waitForExit (20000);
    ASSERT_TRUE (secondStatus.has_value()) << "the second host runs on after its window was dismissed";
    EXPECT_EQ (secondStatus->describe(), "exit status 1");

    const auto output = log.loadFileAsString();
    EXPECT_TRUE (output.contains (session.getSettingsFolder().getFullPathName())) << output;
    EXPECT_TRUE (output.contains ("XDG_CONFIG_HOME")) << output;
    EXPECT_TRUE (session.getCrashMarker().existsAsFile());
    EXPECT_EQ (session.getCrashMarker().getLastModificationTime(), markerTime);
    EXPECT_EQ (autosave.loadFileAsString(), savedSession);
    EXPECT_EQ (autosave.getLastModificationTime(), autosaveTime);

    // A scanner child (here one whose host cannot be reached, which just quits) is no host.
    const OtherHost scanner (session, "scanner.log", {}, { "--orvorack-plugin-scanner:p0123456789abcdef" });
    ASSERT_TRUE (scanner.status.has_value());
    EXPECT_TRUE (scanner.status->isCleanExit()) << scanner.status->describe();
    EXPECT_FALSE (scanner.output().contains ("cannot start")) << scanner.output();

    // The first host runs on, and its quit is a normal one.
    EXPECT_TRUE (session.isHostRunning());
    ASSERT_TRUE (session.closeWindowThroughWindowManager (session.findHostWindow()));
    const auto status = session.waitForHostExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (status->isCleanExit()) << status->describe();
    EXPECT_FALSE (session.getCrashMarker().exists());
}

// A machine shutting down: the quit request, the X server and the JACK server all go at
// the same moment. The host ends through its normal shutdown (status 0 for the quit, or 1
// when it saw the display go first), never by a signal, with the session autosaved.
TEST (E2eHostLifecycle, AQuitWhileTheDisplayAndTheJackServerGoEndsCleanly)
{
    for (int trial = 0, trials = shutdownTrials(); trial < trials; ++trial)
    {
        // The servers are stopped as a shutdown stops them, or killed outright.
        const auto serverSignal = trial % 2 == 0 ? SIGKILL : SIGTERM;
        SCOPED_TRACE ("trial " + juce::String (trial + 1) + ", servers ended by " + sigabbrev_np (serverSignal));
        orvo::e2e::Session session;
        ASSERT_NO_FATAL_FAILURE (startHostOnAutosave (session, { orvo::test::rackTree (1, "Vox"), orvo::test::rackTree (2, "Keys") }));

        ASSERT_TRUE (session.signalHost (SIGTERM));
        ASSERT_TRUE (session.signalXServer (serverSignal));
        session.stopJackServer (serverSignal);
        const auto status = session.waitForHostExit (20000);

        ASSERT_TRUE (status.has_value()) << "the host still runs 20 s after the quit";
        EXPECT_TRUE (status->exited && (status->code == 0 || status->code == 1)) << status->describe();
        EXPECT_EQ (racksInAutosave (session), std::optional<juce::StringArray> ({ "Vox", "Keys" }));
        EXPECT_FALSE (session.getCrashMarker().exists());
    }
}
