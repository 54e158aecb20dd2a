// The host as a user meets it: started as its own process with a display, a window
// manager and a JACK server, fed and recorded through JACK, ended by signals and by the
// window manager.

#include "e2e/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace
{
const juce::String hostIn1 ("Orvo Rack:in_1");
const juce::String hostOut1 ("Orvo Rack:out_1");
const juce::String hostOut2 ("Orvo Rack:out_2");

bool waitForCrashMarker (e2e::Session& session)
{
    return e2e::waitUntil ([&] { return session.getCrashMarker().existsAsFile(); }, 10000);
}
} // namespace

//==============================================================================
TEST (E2eHostAudio, DefaultRackPassesInputOneToOutputsOneAndTwoAtUnityGain)
{
    e2e::Session session;
    e2e::JackClient jack (session.getJackServerName());
    session.startHost();

    // The host connects its ports to the server's system ports by itself.
    ASSERT_TRUE (jack.waitForConnection (hostIn1, "system:capture_1")) << "the host's in_1 never got connected";
    ASSERT_TRUE (jack.waitForConnection (hostOut1, "system:playback_1"));
    ASSERT_TRUE (jack.waitForConnection (hostOut2, "system:playback_2"));

    constexpr float amplitude = 0.5f;
    const auto takes = jack.playAndRecord (hostIn1, e2e::JackClient::sine (1000.0, amplitude, jack.getSampleRate()),
                                           { hostOut1, hostOut2 }, 1.0);
    ASSERT_TRUE (takes.has_value()) << "the take did not complete";

    // The first half holds the connection, the device's latency and any gain ramp; the
    // second half is 500 whole periods of 1 kHz at 48 kHz.
    const auto expectedRms = amplitude / std::sqrt (2.0);

    for (size_t channel = 0; channel < takes->size(); ++channel)
    {
        const auto& take = (*takes)[channel];
        const auto level = e2e::rms (take, take.size() / 2, take.size());
        const auto peak = *std::max_element (take.begin() + (std::ptrdiff_t) (take.size() / 2), take.end());

        EXPECT_NEAR (level / expectedRms, 1.0, 0.001) << "output " << channel + 1 << ": rms " << level;
        EXPECT_NEAR (peak, amplitude, 0.001) << "output " << channel + 1;
    }
}

//==============================================================================
TEST (E2eHostLifecycle, CrashMarkerLiesNextToTheSettingsWhileRunning)
{
    e2e::Session session;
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
    bool (*request) (e2e::Session&, unsigned long window);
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
    e2e::Session session;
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
    ::testing::Values (QuitRequest { "SIGTERM", [] (e2e::Session& s, unsigned long) { return s.signalHost (SIGTERM); } },
                       QuitRequest { "SIGINT",  [] (e2e::Session& s, unsigned long) { return s.signalHost (SIGINT); } },
                       QuitRequest { "SIGHUP",  [] (e2e::Session& s, unsigned long) { return s.signalHost (SIGHUP); } },
                       QuitRequest { "WindowManagerClose",
                                     [] (e2e::Session& s, unsigned long w) { return s.closeWindowThroughWindowManager (w); } }),
    [] (const ::testing::TestParamInfo<QuitRequest>& row) { return std::string (row.param.name); });
