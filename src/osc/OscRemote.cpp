#include "OscRemote.h"

#include <arpa/inet.h>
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
} // namespace

OscRemote::OscRemote (RackEngine& engineToUse)
    : engine (engineToUse)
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
    receiveSocket.reset();
    oscSender.disconnect();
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

    receiveSocket = std::move (socket);
    oscReceiver.connectToSocket (*receiveSocket);
    return "Listening on UDP " + port + " on " + where;
}

juce::String OscRemote::connectSender()
{
    if (const auto address = resolveIPv4 (setup.oscHost))
        senderConnected = oscSender.connect (*address, setup.oscOutPort);

    if (! senderConnected)
        return "Feedback: cannot reach " + setup.oscHost;

    return "Feedback to " + setup.oscHost + ":" + juce::String (setup.oscOutPort);
}

bool OscRemote::feedbackOn() const noexcept
{
    return setup.oscOut && senderConnected;
}

void OscRemote::sendFeedback (int currentScene, juce::uint32 timecodeNowMs, juce::uint32 counterNowMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (feedbackOn())
        feedback.sendChanges (engine, currentScene, timecodeNowMs, counterNowMs);
}

void OscRemote::send (const juce::OSCMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (feedbackOn() && transmit != nullptr)
        transmit (message);
}
} // namespace orvo
