// The check of every datagram before the framework's OSC reader sees it, and the thread that
// relays the datagrams that pass.

#include "OscDatagramGuard.h"

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvo
{
namespace
{
/** Reads a datagram as the framework's OSC reader (JUCE 7's OSCInputStream) reads it, with
    its checks and its arithmetic, and fails where the reader throws, or where it would make
    text of bytes that are not UTF-8. */
class DatagramWalk
{
public:
    DatagramWalk (const uint8_t* bytes, size_t numBytes) : data (bytes), size (numBytes) {}

    bool isSafe()
    {
        // The reader leaves datagrams of fewer than four bytes alone.
        return size < 4 || element (size);
    }

private:
    bool available (int64_t numBytes) const noexcept     { return (int64_t) (size - pos) >= numBytes; }

    bool skip (size_t numBytes) noexcept
    {
        if (! available ((int64_t) numBytes))
            return false;

        pos += numBytes;
        return true;
    }

    int32_t int32() noexcept
    {
        const auto value = (uint32_t) data[pos] << 24 | (uint32_t) data[pos + 1] << 16 | (uint32_t) data[pos + 2] << 8 | data[pos + 3];
        pos += 4;
        return (int32_t) value;
    }

    bool paddingZeros (size_t bytesRead) noexcept
    {
        for (auto numZeros = ~(bytesRead - 1) & 0x03; numZeros > 0; --numZeros)
            if (pos >= size || data[pos++] != 0)
                return false;

        return true;
    }

    bool string (const char* mustEqual = nullptr) noexcept
    {
        if (! available (4))
            return false;

        const auto begin = pos;
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (data + pos, 0, size - pos));

        if (terminator == nullptr)
            return false;

        const auto length = (size_t) (terminator - (data + begin));
        pos = begin + length + 1;
        const auto* text = reinterpret_cast<const char*> (data + begin);

        if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
            return false;

        if (mustEqual != nullptr && (std::strlen (mustEqual) != length || std::memcmp (text, mustEqual, length) != 0))
            return false;

        return paddingZeros (length + 1);
    }

    bool blob() noexcept
    {
        if (! available (4))
            return false;

        // As the reader does it: only the padding is checked against what is left.
        const auto claimed = int32();

        if (! available ((int32_t) ((uint32_t) claimed + 3u) % 4))
            return false;

        const auto numBytes = claimed < 0 ? size - pos : juce::jmin ((size_t) claimed, size - pos);
        pos += numBytes;
        return paddingZeros (numBytes);
    }

    bool typeTagsAndArguments() noexcept
    {
        if (! available (4) || data[pos] != ',')
            return false;

        const auto tagsStart = ++pos;

        for (;; ++pos)
        {
            if (pos >= size)
                return false;

            if (data[pos] == 0)
                break;

            if (std::strchr ("ifsbr", data[pos]) == nullptr)
                return false;
        }

        const auto tagsEnd = pos++;

        if (! paddingZeros (tagsEnd - tagsStart + 2))
            return false;

        for (auto tag = tagsStart; tag < tagsEnd; ++tag)
        {
            const auto ok = data[tag] == 's' ? string() : data[tag] == 'b' ? blob() : skip (4);

            if (! ok)
                return false;
        }

        return true;
    }

    bool message() noexcept
    {
        return string() && typeTagsAndArguments();
    }

    bool bundle (size_t maxBytesToRead)
    {
        if (! available (16) || ! string ("#bundle") || ! skip (8))
            return false;

        for (size_t bytesRead = 16; pos < size && bytesRead < maxBytesToRead;)
        {
            const auto before = pos;

            if (! available (4))
                return false;

            const auto elementSize = (size_t) int32();

            if (elementSize < 4 || ! element (elementSize))
                return false;

            bytesRead += pos - before;
        }

        return true;
    }

    bool element (size_t elementSize)
    {
        // The reader's check lets a size of more than 2^63 bytes pass, as a negative number.
        if (! available ((int64_t) elementSize) || pos >= size)
            return false;

        const auto begin = pos;
        const auto first = data[pos];

        if (first != '/' && first != '#')
            return false;

        const auto ok = first == '/' ? message() : bundle (elementSize - 4);
        return ok && pos - begin == elementSize;
    }

    const uint8_t* const data;
    const size_t size;
    size_t pos = 0;
};

/** A show controller may fire a burst of messages at once (a cue list stepping, a fader
    swept); the default receive buffer holds only a few thousand and the kernel drops the
    rest while the reading thread waits for a core. The kernel caps the size at
    net.core.rmem_max; a smaller buffer still works. */
void enlargeReceiveBuffer (juce::DatagramSocket& socket)
{
    constexpr int receiveBufferBytes = 4 * 1024 * 1024;
    setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
}

/** Lets only datagrams from the sender's address reach the socket. */
bool acceptOnlyFrom (const juce::DatagramSocket& socket, const juce::DatagramSocket& sender)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) sender.getBoundPort());
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return ::connect (socket.getRawSocketHandle(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}
} // namespace

bool isSafeOscDatagram (const void* data, size_t size)
{
    return DatagramWalk (static_cast<const uint8_t*> (data), size).isSafe();
}

//==============================================================================
OscDatagramGuard::OscDatagramGuard (std::unique_ptr<juce::DatagramSocket> boundSocket)
    : juce::Thread ("Orvo OSC guard"), outer (std::move (boundSocket))   // Linux keeps 15 characters of a name
{
    relay.bindToPort (0, "127.0.0.1");
    inner.bindToPort (0, "127.0.0.1");
    enlargeReceiveBuffer (*outer);
    enlargeReceiveBuffer (inner);

    // Without its filter nothing is passed on: another program could reach the reader.
    if (acceptOnlyFrom (inner, relay))
        startThread();
}

OscDatagramGuard::~OscDatagramGuard()
{
    stopThread (2000);
}

void OscDatagramGuard::run()
{
    constexpr int bufferSize = 65536;   // more than any UDP datagram holds
    juce::HeapBlock<char> buffer (bufferSize);
    const auto innerPort = inner.getBoundPort();

    while (! threadShouldExit())
    {
        const auto ready = outer->waitUntilReady (true, 100);

        if (ready < 0)
            return;

        if (ready == 0)
            continue;

        const auto numBytes = outer->read (buffer.getData(), bufferSize, false);

        if (numBytes > 0 && isSafeOscDatagram (buffer.getData(), (size_t) numBytes))
            relay.write ("127.0.0.1", innerPort, buffer.getData(), numBytes);
    }
}
} // namespace orvo
