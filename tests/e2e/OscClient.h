#pragma once

#include "e2e/Harness.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/** An OSC peer of the host that is not the host's own code: Debian's liblo tools send
    (oscsend) and receive (oscdump); a bundle, which oscsend cannot send, is written byte by
    byte here and sent over a plain UDP socket. What is sent goes to the loopback address. */
namespace orvo::e2e
{

//==============================================================================
/** One message as oscdump printed it. */
struct ReceivedOsc
{
    juce::String address;
    juce::String types;             // the type tags, e.g. "is"
    juce::Array<juce::var> args;    // int32 as int, float32 as double, strings as text
    double arrivalSeconds = 0.0;    // oscdump's clock when the datagram arrived

    /** "address arg arg", as a test's expectation is easiest written. */
    juce::String describe() const;
};

/** Reads one line of oscdump's output; nothing when it is not a whole message line. */
std::optional<ReceivedOsc> parseOscDumpLine (const juce::String& line);

//==============================================================================
/** oscdump listening on a UDP port of its own, its lines in <artefacts>/oscdump-<port>.log. */
class OscDump
{
public:
    /** Starts oscdump and waits until it holds the port; throws std::runtime_error when it
        does not. */
    OscDump (const Session&, int port);

    int getPort() const noexcept    { return port; }

    /** Every message received so far, in order of arrival. */
    std::vector<ReceivedOsc> received() const;

    /** The messages received so far with this address. */
    std::vector<ReceivedOsc> receivedWith (const juce::String& address) const;

    /** Waits until at least `count` messages with the address have arrived. */
    bool waitFor (const juce::String& address, size_t count = 1, int timeoutMs = 5000) const;

    /** How many messages have arrived so far: a mark from which to look. */
    size_t mark() const                                     { return received().size(); }

    /** The messages that arrived after the mark. */
    std::vector<ReceivedOsc> since (size_t mark) const;

    /** Their descriptions (see ReceivedOsc::describe). */
    juce::StringArray describeSince (size_t mark) const;

    /** Waits until a message whose description is the text arrives after the mark. */
    bool waitForMessage (const juce::String& description, size_t fromMark = 0, int timeoutMs = 5000) const;

private:
    const int port;
    const juce::File log;
    Process process;

    JUCE_DECLARE_NON_COPYABLE (OscDump)
};

//==============================================================================
/** Sends one message with oscsend ("i" int32, "f" float32, "s" string ...). */
bool oscSend (int port, const juce::String& address, const juce::String& types = {},
              const juce::StringArray& args = {});

/** The bytes of an OSC message with int32 arguments. */
juce::MemoryBlock oscMessageBytes (const juce::String& address, const std::vector<int>& intArgs = {});

/** The bytes of an OSC bundle with the time tag "immediately" holding the elements (messages
    or bundles), in order. */
juce::MemoryBlock oscBundleBytes (const std::vector<juce::MemoryBlock>& elements);

/** Sends the bytes as one datagram to the loopback address. */
bool sendDatagram (int port, const juce::MemoryBlock& bytes);

//==============================================================================
/** A UDP port that nothing holds right now. */
int freeUdpPort();

/** Whether some socket holds the UDP port (a bind to it fails). */
bool isUdpPortTaken (int port);

/** Writes the OSC settings of a host into its settings file, on top of what the file holds:
    receiving on the loopback address at `inPort` and feedback to it at `outPort`. */
bool enableOscInSettings (const juce::File& settingsFile, int inPort, int outPort);

} // namespace orvo::e2e
