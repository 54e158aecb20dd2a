// Malformed datagrams on a real UDP socket into a host in this process, with remote control
// on: the framework's receiver parses them and our receiver handles what it makes of them.
// Whatever arrives, the host keeps answering "/orvorack/ping" and every value remote control
// can set stays in its range. Short form in every test run; ORVO_FUZZ_SCALE runs more cases.

#include "support/EngineFixtures.h"
#include "support/MessagePump.h"
#include "support/OscFuzzing.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo::test;

namespace
{
int freePort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

/** Whether a pong has arrived on the socket since the last call; reads whatever is waiting. */
bool takePong (juce::DatagramSocket& socket)
{
    static const std::string pong ("/orvorack/pong");
    bool found = false;
    char buffer[65536];

    while (socket.waitUntilReady (true, 0) == 1)
    {
        const auto got = socket.read (buffer, (int) sizeof (buffer), false);

        if (got <= 0)
            break;

        found = found || ((size_t) got >= pong.size() && std::memcmp (buffer, pong.data(), pong.size()) == 0);
    }

    return found;
}

/** Pings until the pong comes, running the message loop meanwhile; false when none came. */
bool answersPing (juce::DatagramSocket& client, int port, juce::DatagramSocket& feedback)
{
    fuzz::Datagram ping;
    fuzz::appendString (ping, "/orvorack/ping");
    fuzz::appendString (ping, ",");

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        client.write ("127.0.0.1", port, ping.data(), (int) ping.size());

        if (pumpUntil ([&] { return takePong (feedback); }, 500))
            return true;
    }

    return false;
}
} // namespace

TEST (OscFuzz, MalformedDatagramsLeaveTheHostAnsweringAndItsValuesInRange)
{
    ScopedConfigHome config;
    juce::DatagramSocket feedback, client;
    ASSERT_TRUE (feedback.bindToPort (0, "127.0.0.1"));
    const auto port = freePort();

    writeSettingsFile (config.settingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", pluginListXml ({ gainPlugin() }).get());
        settings.setValue ("oscIn", true);
        settings.setValue ("oscInPort", port);
        settings.setValue ("oscInAddress", "127.0.0.1");
        settings.setValue ("oscOut", true);
        settings.setValue ("oscOutPort", feedback.getBoundPort());
        settings.setValue ("oscHost", "127.0.0.1");
    });

    MainComponent main;
    main.getShow().getEngine().addRack ("Keys");
    ASSERT_TRUE (loadAndWait (main.getShow().getEngine(), *main.getShow().getEngine().getRacks()[0], 0, gainPlugin()).loaded);
    main.getShow().getScenes().storeNewScene();
    main.getShow().getEngine().getScenes().getChild (0).setProperty ("name", "Intro", nullptr);
    main.getShow().getScenes().storeNewScene();
    ASSERT_TRUE (main.getRemote().getStatus().startsWith ("Listening on UDP " + juce::String (port))) << main.getRemote().getStatus();
    ASSERT_TRUE (answersPing (client, port, feedback));

    for (const auto& datagram : fuzz::regressionDatagrams())
    {
        client.write ("127.0.0.1", port, datagram.data(), (int) datagram.size());
        ASSERT_TRUE (answersPing (client, port, feedback)) << "no pong after a datagram that crashed the host once";
    }

    fuzz::Watchdog watchdog;
    const auto count = fuzz::cases (150);
    int sent = 0;

    for (int n = 1; n <= count; ++n)
    {
        const auto description = "case " + std::to_string (n);
        SCOPED_TRACE (description);
        watchdog.startCase (description);
        auto random = fuzz::caseRandom (n);

        // Each datagram is handled before the next goes: the pong comes after it.
        for (int i = 0; i < 10; ++i, ++sent)
        {
            const auto datagram = fuzz::anyDatagram (random, random() % 2 == 0 ? fuzz::actingAddresses() : fuzz::inertAddresses());
            client.write ("127.0.0.1", port, datagram.data(), (int) datagram.size());
            ASSERT_TRUE (answersPing (client, port, feedback)) << "no pong after " << sent << " datagrams";
            ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 2);

            for (auto* rack : main.getShow().getEngine().getRacks())
            {
                const auto gain = rack->gainDb.load();
                ASSERT_TRUE (std::isfinite (gain) && gain >= RackEngine::lowestGainDb && gain <= RackEngine::highestGainDb) << gain;
            }

            ASSERT_GE (main.getShow().getScenes().getCurrentScene(), -1);
            ASSERT_LT (main.getShow().getScenes().getCurrentScene(), main.getShow().getScenes().sceneCount());
        }

        main.refreshTick();   // the feedback of what changed
    }

    std::printf ("OSC in process: %d cases, %d datagrams\n", count, sent);
}
