#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace orvo
{
/** Whether the framework's OSC reader may be given this datagram: false when the reader would
    refuse it anyway, and when a string in it (an address or a string argument) is not UTF-8.
    The reader keeps such bytes as they are, and its address tokeniser, stepping back over
    what it takes for a character's continuation bytes, can step out of the text and copy a
    negative length: one datagram from the network crashes the host. Any thread. */
bool isSafeOscDatagram (const void* data, size_t size);

/** Stands between the host's OSC port and the framework's receiver: a thread of its own
    ("Orvo OSC guard") reads every datagram from the bound socket and passes on only
    those isSafeOscDatagram accepts, through a loopback socket that takes datagrams from the
    guard alone. The framework's receiver reads that socket (getReceiverSocket).

    Threads: constructed and destroyed on the message thread; the receiver must let go of
    the receiver socket before the guard goes. */
class OscDatagramGuard : private juce::Thread
{
public:
    /** Takes a socket already bound to the host's OSC address and port. */
    explicit OscDatagramGuard (std::unique_ptr<juce::DatagramSocket> boundSocket);
    ~OscDatagramGuard() override;

    juce::DatagramSocket& getReceiverSocket() noexcept     { return inner; }

private:
    void run() override;

    std::unique_ptr<juce::DatagramSocket> outer;
    juce::DatagramSocket relay { false }, inner { false };

    JUCE_DECLARE_NON_COPYABLE (OscDatagramGuard)
};
} // namespace orvo
