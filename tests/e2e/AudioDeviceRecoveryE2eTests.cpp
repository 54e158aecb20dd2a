// The audio device coming and going under a running show: the host started before its JACK
// server, and the server killed or stopped and started again while the host plays. The host
// reopens its saved device by itself and the show plays on, plug-ins and their state intact.

#include "e2e/Harness.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

using namespace orvo::test;

namespace
{
const juce::String hostIn1 ("Orvo Rack:in_1");
const juce::String hostOut1 ("Orvo Rack:out_1");
const juce::String hostOut2 ("Orvo Rack:out_2");
constexpr float pluginGain = 0.5f;

/** The show a stage machine comes up with: JACK saved as the audio device, and one rack
    from input 1 to outputs 1 and 2 through the gain plug-in set to pluginGain. */
void prepareShow (const orvo::e2e::Session& session)
{
    auto vox = rackTree (1, "Vox");
    vox.setProperty ("input", 0, nullptr);
    vox.setProperty ("output", 0, nullptr);
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (pluginGain)), nullptr);
    ASSERT_TRUE (writeSession (sessionOf ({ vox }), session.getAutosaveFile()));

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    ASSERT_TRUE (orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", pluginListXml ({ gainPlugin() }).get());
        settings.setValue ("audioDevice", &device);
    }));
}

bool hostHasPrinted (orvo::e2e::Session& session, const juce::String& line, int timeoutMs)
{
    return orvo::e2e::waitUntil ([&] { return session.getHostOutput().contains (line); }, timeoutMs, 50);
}

/** The JACK server comes (back) up while the host keeps retrying its device: the host's
    ports appear and are connected to the server's system ports again. The test holds the
    client-open lock meanwhile, as the host opens its JACK client. */
void startServerAndWaitForTheHost (orvo::e2e::Session& session, std::optional<orvo::e2e::JackClient>& jack)
{
    orvo::e2e::JackClientOpenLock lock;
    session.startJackServer();
    jack.emplace (session.getJackServerName());

    ASSERT_TRUE (jack->waitForConnection (hostIn1, "system:capture_1", 15000)) << "the host's in_1 did not come back";
    ASSERT_TRUE (jack->waitForConnection (hostOut1, "system:playback_1", 5000));
    ASSERT_TRUE (jack->waitForConnection (hostOut2, "system:playback_2", 5000));
}

/** Input 1 reaches outputs 1 and 2 through the rack's gain plug-in. */
void expectTheShowPlays (orvo::e2e::JackClient& jack, const char* when)
{
    constexpr float amplitude = 0.5f;
    const auto takes = jack.playAndRecord (hostIn1, orvo::e2e::JackClient::sine (1000.0, amplitude, jack.getSampleRate()),
                                           { hostOut1, hostOut2 }, 1.0);
    ASSERT_TRUE (takes.has_value()) << "the take did not complete";

    // The second half is clear of the connection, the device's latency and any gain ramp.
    // Its peak is the plug-in's gain at work; its level shows that audio flows (on a loaded
    // machine a late cycle of the dummy server may now and then leave a period silent or
    // repeat one, which moves the level by a few tenths of a percent either way).
    const auto expectedPeak = pluginGain * amplitude;

    for (size_t channel = 0; channel < takes->size(); ++channel)
    {
        const auto& take = (*takes)[channel];
        const auto half = take.begin() + (std::ptrdiff_t) (take.size() / 2);
        const auto peak = *std::max_element (half, take.end());
        const auto level = orvo::e2e::rms (take, take.size() / 2, take.size()) / (expectedPeak / std::sqrt (2.0));

        EXPECT_NEAR (peak, expectedPeak, 0.001) << "output " << channel + 1 << ", " << when;
        EXPECT_GT (level, 0.9) << "output " << channel + 1 << ", " << when;
        EXPECT_LT (level, 1.01) << "output " << channel + 1 << ", " << when;
    }
}
} // namespace

//==============================================================================
TEST (E2eAudioDeviceRecovery, HostStartedBeforeItsJackServerPlaysOnceTheServerIsUp)
{
    orvo::e2e::SessionOptions options;
    options.startJackServer = false;
    orvo::e2e::Session session (options);
    prepareShow (session);
    std::optional<orvo::e2e::JackClient> jack;

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    EXPECT_TRUE (hostHasPrinted (session, "Audio device unavailable: retrying JACK system", 5000)) << session.getHostOutput();

    startServerAndWaitForTheHost (session, jack);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    expectTheShowPlays (*jack, "after");
    EXPECT_TRUE (hostHasPrinted (session, "audio device JACK system running again", 1000)) << session.getHostOutput();
    EXPECT_TRUE (session.isHostRunning());
}

//==============================================================================
// A JACK server that crashes (SIGKILL) or is stopped and restarted (SIGTERM) under the host.
class E2eAudioDeviceLoss : public testing::TestWithParam<int>
{
};

TEST_P (E2eAudioDeviceLoss, HostReopensItsDeviceWhenTheServerComesBackAndPlaysOn)
{
    orvo::e2e::Session session;
    prepareShow (session);
    std::optional<orvo::e2e::JackClient> jack;
    jack.emplace (session.getJackServerName());

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    ASSERT_TRUE (jack->waitForConnection (hostOut1, "system:playback_1"));
    expectTheShowPlays (*jack, "before");

    jack.reset();
    session.stopJackServer (GetParam());
    EXPECT_TRUE (hostHasPrinted (session, "Audio device lost: retrying JACK system", 5000)) << session.getHostOutput();
    EXPECT_TRUE (session.isHostRunning());

    startServerAndWaitForTheHost (session, jack);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    expectTheShowPlays (*jack, "after");
    EXPECT_TRUE (hostHasPrinted (session, "audio device JACK system running again", 1000)) << session.getHostOutput();
    EXPECT_TRUE (session.isHostRunning());
}

INSTANTIATE_TEST_SUITE_P (ServerEnds, E2eAudioDeviceLoss, testing::Values (SIGKILL, SIGTERM),
                          [] (const testing::TestParamInfo<int>& row)
                          { return std::string (row.param == SIGKILL ? "Killed" : "Stopped"); });
