// Malformed datagrams sent in a loop into the running host's receive port (the real
// executable under Xvfb on a JACK dummy server, remote control on through its settings
// file): the host never crashes or stalls, answers "/orvorack/ping" throughout and after,
// quits normally, and its session is the same as before. The datagrams carry only addresses
// that act on nothing, so that the session must stay as it was. Short form in every test
// run; ORVO_FUZZ_SCALE sends more for longer.

#include "e2e/Harness.h"
#include "e2e/OscClient.h"
#include "support/OscFuzzing.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
/** A surface on this machine: it sends to the host's receive port and takes its feedback. */
class Surface
{
public:
    explicit Surface (int hostPort) : port (hostPort)
    {
        feedback.bindToPort (0, "127.0.0.1");
    }

    int feedbackPort() const     { return feedback.getBoundPort(); }

    void send (const fuzz::Datagram& datagram)
    {
        client.write ("127.0.0.1", port, datagram.data(), (int) datagram.size());
    }

    /** Pings until a pong comes back; false when none came within the time. */
    bool answersPing (int timeoutMs = 15000)
    {
        fuzz::Datagram ping;
        fuzz::appendString (ping, "/orvorack/ping");
        fuzz::appendString (ping, ",");

        return orvo::e2e::waitUntil ([&]
        {
            send (ping);
            return pongArrives (250);
        }, timeoutMs, 1);
    }

private:
    bool pongArrives (int waitMs)
    {
        static const std::string pong ("/orvorack/pong");
        char buffer[65536];

        for (auto ready = feedback.waitUntilReady (true, waitMs); ready == 1; ready = feedback.waitUntilReady (true, 0))
        {
            const auto got = feedback.read (buffer, (int) sizeof (buffer), false);

            if ((size_t) got >= pong.size() && std::memcmp (buffer, pong.data(), pong.size()) == 0)
                return true;
        }

        return false;
    }

    const int port;
    juce::DatagramSocket feedback, client;
};
} // namespace

TEST (E2eOscFuzz, MalformedDatagramsNeverStopTheHostNorChangeItsSession)
{
    orvo::e2e::Session session;
    const auto port = orvo::e2e::freeUdpPort();
    Surface surface (port);

    session.getSettingsFolder().createDirectory();
    ASSERT_TRUE (writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", pluginListXml ({ gainPlugin() }).get());
        settings.setValue ("oscIn", true);
        settings.setValue ("oscInPort", port);
        settings.setValue ("oscInAddress", "127.0.0.1");
        settings.setValue ("oscOut", true);
        settings.setValue ("oscOutPort", surface.feedbackPort());
        settings.setValue ("oscHost", "127.0.0.1");
    }));

    auto vox = rackTree (1, "Vox");
    vox.setProperty ("gain", -6.5, nullptr);
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.25f)), nullptr);
    auto keys = rackTree (2, "Keys");
    keys.setProperty ("mute", true, nullptr);
    keys.appendChild (slotTree (gainPlugin(), 3, {}, true), nullptr);
    ASSERT_TRUE (writeSession (sessionOf ({ vox, keys }, { sceneWithRackGain ("Intro", -3.0), sceneWithRackGain ("Outro", -20.0) }),
                               session.getAutosaveFile()));

    // A first run leaves the show as the host itself writes it.
    session.startHost();
    auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (surface.answersPing()) << "the host does not answer before any damage";
    ASSERT_TRUE (session.quitNormally (window));
    const auto before = session.getAutosaveFile().loadFileAsString();
    ASSERT_TRUE (before.contains ("Vox"));

    session.startHost();
    window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (surface.answersPing());

    // Bounded in count and in time, whichever comes first; a ping after every burst tells a
    // stall from a host that is busy.
    const auto count = fuzz::cases (8000);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) fuzz::cases (30000);
    int sent = 0;

    for (const auto& datagram : fuzz::regressionDatagrams())
    {
        surface.send (datagram);
        ASSERT_TRUE (surface.answersPing()) << "no pong after a datagram that crashed the host once";
    }

    for (int n = 1; sent < count && juce::Time::getMillisecondCounter() < deadline; ++n)
    {
        auto random = fuzz::caseRandom (n);

        for (int i = 0; i < 50; ++i, ++sent)
            surface.send (fuzz::anyDatagram (random, fuzz::inertAddresses()));

        ASSERT_TRUE (session.isHostRunning()) << "the host ended after " << sent << " datagrams (burst " << n << ")";
        ASSERT_TRUE (surface.answersPing()) << "the host stalled after " << sent << " datagrams (burst " << n << ")";
    }

    std::printf ("OSC into the running host: %d datagrams\n", sent);
    EXPECT_GE (sent, 1000);
    EXPECT_TRUE (surface.answersPing());
    ASSERT_TRUE (session.quitNormally (window));
    EXPECT_EQ (session.getAutosaveFile().loadFileAsString(), before) << "the session changed";
}
