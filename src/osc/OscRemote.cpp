#include "OscRemote.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <optional>

namespace orvo
{
namespace
{
/** The target's IPv4 address in numbers, looked up once: the framework's socket would look a
    name up again at every send while it cannot be resolved, each time holding up the message
    thread for as long as the name service takes. Nothing when the name does not resolve to
    an IPv4 address (the sockets are IPv4). */
std::optional<juce::String> resolveIPv4 (const juce::String& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;

    if (getaddrinfo (host.toRawUTF8(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;

    char text[INET_ADDRSTRLEN] {};
    const auto* address = reinterpret_cast<const sockaddr_in*> (found->ai_addr);
    const auto converted = inet_ntop (AF_INET, &address->sin_addr, text, sizeof (text)) != nullptr;
    freeaddrinfo (found);

    return converted ? std::optional<juce::String> (juce::String (text)) : std::nullopt;
}

/** A socket for the feedback whose sends never wait: one that cannot go out at once is
    dropped. A blocking socket waits when its buffer is full, which a target on the local
    network that does not answer brings about within a few hundred messages: each then
    waits for the address resolution to give up, about 3 s, holding up the message thread. */
std::unique_ptr<juce::DatagramSocket> nonBlockingSendSocket()
{
    auto socket = std::make_unique<juce::DatagramSocket> (true);   // broadcast targets allowed
    const auto handle = socket->getRawSocketHandle();

    if (handle < 0 || ! socket->bindToPort (0))
        return nullptr;

    const auto flags = fcntl (handle, F_GETFL, 0);

    if (flags < 0 || fcntl (handle, F_SETFL, flags | O_NONBLOCK) < 0)
        return nullptr;

    return socket;
}

} // namespace

OscRemote::OscRemote (RackEngine& engineToUse, ShowScenes& scenesToUse, ShowControls& controlsToUse)
    : engine (engineToUse), showScenes (scenesToUse), showControls (controlsToUse)
{
    transmit = [this] (const juce::OSCMessage& message) { oscSender.send (message); };
    oscReceiver.addListener (this);
}

OscRemote::~OscRemote()
{
    oscReceiver.removeListener (this);
    oscReceiver.disconnect();
}

void OscRemote::applyOsc (juce::PropertiesFile& settings)
{
    JUCE_ASSERT_MESSAGE_THREAD

    oscReceiver.disconnect();
    receiveGuard.reset();
    oscSender.disconnect();
    sendSocket.reset();
    senderConnected = false;

    auto status = setup.oscIn ? listen() : juce::String ("Receive off");

    if (setup.oscOut)
        status << "   |   " << connectSender();

    oscStatus = status;
    feedback.reset();

    setup.writeTo (settings);
    settings.saveIfNeeded();
}

juce::String OscRemote::listen()
{
    const auto port = juce::String (setup.oscInPort);
    const auto where = setup.receivesOnAllInterfaces() ? juce::String ("all interfaces") : setup.oscInAddress;
    auto socket = std::make_unique<juce::DatagramSocket> (false);

    // The framework makes its sockets reusable, which on Linux lets a second host bind the
    // same port and take part of the messages meant for the first.
    socket->setEnablePortReuse (false);

    if (! socket->bindToPort (setup.oscInPort, setup.oscInAddress))
        return "Port " + port + " unavailable" + (setup.receivesOnAllInterfaces() ? juce::String() : " on " + where);

    receiveGuard = std::make_unique<OscDatagramGuard> (std::move (socket));
    oscReceiver.connectToSocket (receiveGuard->getReceiverSocket());
    return "Listening on UDP " + port + " on " + where;
}

juce::String OscRemote::connectSender()
{
    if (const auto address = resolveIPv4 (setup.oscHost))
        if ((sendSocket = nonBlockingSendSocket()) != nullptr)
            senderConnected = oscSender.connectToSocket (*sendSocket, *address, setup.oscOutPort);

    if (! senderConnected)
        return "Feedback: cannot reach " + setup.oscHost;

    return "Feedback to " + setup.oscHost + ":" + juce::String (setup.oscOutPort);
}

bool OscRemote::feedbackOn() const noexcept
{
    return setup.oscOut && senderConnected;
}

void OscRemote::sendFeedback (juce::uint32 timecodeNowMs, juce::uint32 counterNowMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (feedbackOn())
        feedback.sendChanges (engine, showScenes.getCurrentScene(), timecodeNowMs, counterNowMs);
}

void OscRemote::send (const juce::OSCMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (feedbackOn() && transmit != nullptr)
        transmit (message);
}
} // namespace orvo
