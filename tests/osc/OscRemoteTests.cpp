// Remote control on real UDP sockets in this process: where the receiver listens and what
// the status says, a port already taken by another host, and messages and feedback that
// really travel.

#include "support/ShowFixtures.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"
#include "osc/OscRemote.h"

#include <gtest/gtest.h>

namespace
{
/** A UDP port that nothing listened on a moment ago. */
int freePort()
{
    // Port 0 lets the system pick an unused port. The probe closes on return, which frees the port
    // for the host that is to bind it.
    juce::DatagramSocket probe;
    probe.bindToPort (0);
    return probe.getBoundPort();
}

/** A remote control on an engine of its own, its settings in a file of its own. */
struct Remote
{
    // The name keeps the settings files of two hosts in the same folder apart.
    Remote (const juce::File& folder, const juce::String& name)
        : settings (folder.getChildFile (name + ".settings"), juce::PropertiesFile::Options())
    {
    }

    // Leaves the feedback fields alone but applies them too, so a test that wants feedback sets
    // those first and then calls this.
    void receive (int port, const juce::String& address = orvo::OscSetup::allInterfaces)
    {
        remote.setup.oscIn = true;
        remote.setup.oscInPort = port;
        remote.setup.oscInAddress = address;
        remote.applyOsc (settings);
    }

    // Must come before remote, which is built on this show's engine, scenes and controls and is
    // destroyed before them.
    orvo::test::ShowHarness show;
    orvo::OscRemote remote { show.engine, show.scenes, show.controls };
    juce::PropertiesFile settings;
};

class OscRemoteTest : public testing::Test
{
protected:
    orvo::test::TemporaryFolder folder { "orvorack-osc" };
    // Chosen anew for each test, since the fixture is constructed for each.
    const int port = freePort();
};
} // namespace

// One host goes through the setups in turn, so every application also replaces the socket and
// status of the one before. Fields that aren't set again keep their values.
TEST_F (OscRemoteTest, TheStatusSaysWhereTheHostListensAndWhereFeedbackGoes)
{
    Remote host (folder.getFolder(), "host");
    EXPECT_EQ (host.remote.getStatus(), "") << "nothing applied yet";

    host.remote.applyOsc (host.settings);
    EXPECT_EQ (host.remote.getStatus(), "Receive off");

    host.receive (port);
    EXPECT_EQ (host.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on all interfaces");

    host.receive (port, "127.0.0.1");
    EXPECT_EQ (host.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on 127.0.0.1");

    host.remote.setup.oscOut = true;
    host.remote.setup.oscOutPort = 9000;
    host.remote.setup.oscHost = "localhost";
    host.receive (port, "127.0.0.1");
    EXPECT_EQ (host.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on 127.0.0.1   |   Feedback to localhost:9000");

    // Names under ".invalid" are reserved and never resolve, so the failure doesn't depend on the
    // network the test runs in.
    host.remote.setup.oscHost = "no-such-host.invalid";
    host.remote.setup.oscIn = false;
    host.remote.applyOsc (host.settings);
    EXPECT_EQ (host.remote.getStatus(), "Receive off   |   Feedback: cannot reach no-such-host.invalid");

    EXPECT_EQ (host.settings.getValue ("oscInAddress"), "127.0.0.1") << "every application stores the setup";
    EXPECT_EQ (host.settings.getValue ("oscHost"), "no-such-host.invalid") << "kept as typed, though it cannot be reached now";
}

TEST_F (OscRemoteTest, ASecondHostOnTheSamePortShowsItUnavailableAndTheFirstKeepsItsMessages)
{
    Remote first (folder.getFolder(), "first"), second (folder.getFolder(), "second");
    first.receive (port);
    second.receive (port);
    ASSERT_EQ (first.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on all interfaces");
    EXPECT_EQ (second.remote.getStatus(), "Port " + juce::String (port) + " unavailable");

    // The first host holds the port on all interfaces, which includes the loopback, so asking for
    // that one address is refused as well.
    second.receive (port, "127.0.0.1");
    EXPECT_EQ (second.remote.getStatus(), "Port " + juce::String (port) + " unavailable on 127.0.0.1");

    juce::OSCSender client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port));

    for (int i = 1; i <= 20; ++i)
        client.send ("/orvorack/rack/1/gain", (float) -i);

    // Waits for the last of the twenty gains: the text ends in -20.00 only once that one has been
    // handled.
    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return first.remote.getLastMessage() == "/orvorack/rack/1/gain -20.00"; }, 5000));
    EXPECT_EQ (second.remote.getLastMessage(), "") << "no message reaches the host that could not bind";

    // Once the first host lets go, the second takes the port at its next application.
    first.remote.setup.oscIn = false;
    // Applying with receive off closes the first host's socket. The second doesn't try again by
    // itself, hence the call to receive after this.
    first.remote.applyOsc (first.settings);
    second.receive (port);
    EXPECT_EQ (second.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on all interfaces");

    client.send ("/orvorack/ping");
    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return second.remote.getLastMessage() == "/orvorack/ping"; }, 5000));
}

TEST_F (OscRemoteTest, PingIsAnsweredWithPongOverUdp)
{
    const auto feedbackPort = freePort();
    juce::OSCReceiver surface;
    ASSERT_TRUE (surface.connect (feedbackPort));

    // The message-loop callback runs on the thread that pumpUntil keeps going, so received needs
    // no lock, but nothing arrives unless the loop runs.
    struct Collector : juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
    {
        void oscMessageReceived (const juce::OSCMessage& message) override   { received.add (message.getAddressPattern().toString()); }
        juce::StringArray received;
    } collector;

    surface.addListener (&collector);

    Remote host (folder.getFolder(), "host");
    // Set before receive, whose application opens both directions at once.
    host.remote.setup.oscOut = true;
    host.remote.setup.oscOutPort = feedbackPort;
    host.receive (port);

    juce::OSCSender client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port));
    client.send ("/orvorack/ping");

    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return collector.received.contains ("/orvorack/pong"); }, 5000));
    // The collector is declared after the surface and so destroyed first; removing it here keeps
    // the receiver from holding a dangling pointer.
    surface.removeListener (&collector);
}

// Bound to one address, a host hears only what is sent to that address: two hosts share a
// port on two addresses of this machine, and each gets only its own messages.
TEST_F (OscRemoteTest, AHostBoundToOneAddressReceivesOnlyWhatIsSentToIt)
{
    juce::String otherAddress;

    // Asks for IPv4 addresses only and keeps the last one outside 127.x. A machine with none skips
    // the test, since two hosts can't share a port on one address.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        if (! address.isNull() && ! address.toString().startsWith ("127."))
            otherAddress = address.toString();

    if (otherAddress.isEmpty())
        GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";

    Remote loopbackHost (folder.getFolder(), "loopback"), networkHost (folder.getFolder(), "network");
    loopbackHost.receive (port, "127.0.0.1");
    networkHost.receive (port, otherAddress);
    ASSERT_EQ (loopbackHost.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on 127.0.0.1");
    ASSERT_EQ (networkHost.remote.getStatus(), "Listening on UDP " + juce::String (port) + " on " + otherAddress);

    juce::OSCSender client;
    ASSERT_TRUE (client.connect ("127.0.0.1", port));
    client.send ("/orvorack/scene/recall", (juce::int32) 1);
    // Sends to the other address without changing the client's connection to the loopback. The
    // arguments 1 and 2 differ so that the last message shows which datagram each host got.
    client.sendToIPAddress (otherAddress, port, juce::OSCMessage ("/orvorack/scene/recall", (juce::int32) 2));

    // Waits until both have heard something, as the two datagrams may be handled in either order.
    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return loopbackHost.remote.getLastMessage().isNotEmpty()
                                                      && networkHost.remote.getLastMessage().isNotEmpty(); }, 5000));
    EXPECT_EQ (loopbackHost.remote.getLastMessage(), "/orvorack/scene/recall 1");
    EXPECT_EQ (networkHost.remote.getLastMessage(), "/orvorack/scene/recall 2");
}
