/*
 * Sends and receives OSC over UDP for the tests, on this machine. A message goes out either
 * through the oscsend tool or as raw bytes, built by the byte functions and passed to
 * sendDatagram. For receiving, OscDump runs oscdump with its output in a log file, and each query
 * reads that log again from the start, parses its lines and then filters them or skips the first
 * ones. A mark is therefore a number of messages counted from the start of the log. The port
 * helpers find out about a port by binding a socket to it for a moment.
 */
#include "e2e/OscClient.h"

#include "osc/OscSetup.h"
#include "support/ScopedConfigHome.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::e2e
{
namespace
{
/** A UDP socket of our own, closed when it goes. */
struct UdpSocket
{
    // SOCK_CLOEXEC keeps the descriptor out of the child processes the tests start, which would
    // otherwise hold the port after this socket is closed. On failure fd is negative, so users
    // check it first.
    UdpSocket() : fd (socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket()        { if (fd >= 0) close (fd); }

    int fd;
};

sockaddr_in loopback (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

/** Binds to every interface, as a host with the default receive address does. */
bool bindAnyInterface (const UdpSocket& s, int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    return s.fd >= 0 && bind (s.fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}

/** An OSC string: the text, a terminating zero, zeros up to a multiple of four bytes. */
void appendPadded (juce::MemoryOutputStream& out, const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();
    out.write (text.toRawUTF8(), size);
    // The count is 1 to 4, never 0, so the terminating zero is there even when the text fills its
    // last group: 7 bytes get 1 zero, 8 bytes get 4.
    out.writeRepeatedByte (0, 4 - size % 4);
}

void appendInt32 (juce::MemoryOutputStream& out, juce::int32 value)
{
    out.writeIntBigEndian (value);
}

/** One argument as oscdump writes it, starting at `pos`; moves `pos` past it. */
std::optional<juce::var> readArgument (juce::juce_wchar type, const juce::String& text, int& pos)
{
    if (type == 's')
    {
        // "text": the closing quote is the one followed by a space or the end of the line.
        if (text[pos] != '"')
            return std::nullopt;

        auto end = pos + 1;

        // In "a"b" 3 the quote after a is followed by b and belongs to the text; the one after b
        // is followed by a space and ends it. The value is a"b and pos stops on that space.
        while (end < text.length() && ! (text[end] == '"' && (end + 1 == text.length() || text[end + 1] == ' ')))
            ++end;

        if (end >= text.length())
            return std::nullopt;

        const auto value = text.substring (pos + 1, end);
        pos = end + 1;
        return juce::var (value);
    }

    auto end = text.indexOfChar (pos, ' ');

    if (end < 0)
        end = text.length();

    const auto token = text.substring (pos, end);
    pos = end;

    if (type == 'i')
        return juce::var (token.getIntValue());

    if (type == 'f' || type == 'd')
        return juce::var (token.getDoubleValue());

    // Other types keep the text of their token, up to the next space.
    return juce::var (token);
}
} // namespace

//==============================================================================
juce::String ReceivedOsc::describe() const
{
    auto text = address;

    // Floats get two decimals, so -7.5 reads as -7.50. waitForMessage compares this text, so its
    // callers must write numbers the same way.
    for (auto& arg : args)
        text << " " << (arg.isDouble() ? juce::String ((double) arg, 2) : arg.toString());

    return text;
}

// Gives nothing for a line that is not a message or has a malformed string argument; received()
// skips such lines.
std::optional<ReceivedOsc> parseOscDumpLine (const juce::String& line)
{
    // "<seconds>.<fraction> <address> <types>[ <arg>]...", the time tag in hexadecimal NTP form.
    const auto timeTag = line.upToFirstOccurrenceOf (" ", false, false);
    auto rest = line.fromFirstOccurrenceOf (" ", false, false);

    if (! timeTag.containsChar ('.') || ! rest.startsWithChar ('/'))
        return std::nullopt;

    ReceivedOsc message;
    // Both halves are hexadecimal, the second in units of 1/2^32 second: a.80000000 gives 10.5.
    message.arrivalSeconds = (double) timeTag.upToFirstOccurrenceOf (".", false, false).getHexValue64()
                             + (double) timeTag.fromFirstOccurrenceOf (".", false, false).getHexValue64() / 4294967296.0;
    message.address = rest.upToFirstOccurrenceOf (" ", false, false);
    rest = rest.fromFirstOccurrenceOf (" ", false, false);
    message.types = rest.upToFirstOccurrenceOf (" ", false, false);
    // For the rest "if 3 0.5" the types take two characters, so the first argument starts at 3.
    // Reading it leaves pos on the space at 4, and the step in the loop moves it to 5.
    auto pos = message.types.length() + 1;

    for (auto type : message.types)
    {
        auto arg = readArgument (type, rest, pos);

        if (! arg.has_value())
            return std::nullopt;

        message.args.add (*arg);
        ++pos;   // the space before the next argument
    }

    return message;
}

//==============================================================================
OscDump::OscDump (const Session& session, int portToListenOn)
    : port (portToListenOn),
      log (session.getArtefactFolder().getChildFile ("oscdump-" + juce::String (port) + ".log"))
{
    // Counts and marks start at the top of the log, so messages of an earlier listener on this
    // port must not be in it.
    log.deleteFile();

    Process::Options options;
    options.arguments = { "oscdump", "-L", juce::String (port) };   // every interface: a host part names a multicast group
    options.output = log;
    process.start (options);

    // A datagram sent before oscdump holds the port would be lost, so the constructor returns only
    // once the port is taken. An early exit of oscdump ends the wait at once, and the second
    // isRunning() turns it into the exception.
    if (! waitUntil ([this] { return ! process.isRunning() || isUdpPortTaken (port); }, 10000) || ! process.isRunning())
        throw std::runtime_error ("oscdump did not take UDP port " + std::to_string (port) + ": "
                                  + log.loadFileAsString().toStdString());
}

// Without a finished line lastIndexOfChar gives -1, the text becomes empty and no message is
// returned.
std::vector<ReceivedOsc> OscDump::received() const
{
    auto text = log.loadFileAsString();

    // A line still being written is read next time.
    text = text.substring (0, text.lastIndexOfChar ('\n') + 1);
    std::vector<ReceivedOsc> messages;

    for (auto& line : juce::StringArray::fromLines (text))
        if (auto message = parseOscDumpLine (line.trimEnd()); message.has_value())
            messages.push_back (std::move (*message));

    return messages;
}

std::vector<ReceivedOsc> OscDump::receivedWith (const juce::String& address) const
{
    auto messages = received();
    messages.erase (std::remove_if (messages.begin(), messages.end(), [&] (auto& m) { return m.address != address; }),
                    messages.end());
    return messages;
}

// The count includes messages that came before the call: to wait for one more, pass the number
// already received plus one.
bool OscDump::waitFor (const juce::String& address, size_t count, int timeoutMs) const
{
    return waitUntil ([&] { return receivedWith (address).size() >= count; }, timeoutMs);
}

std::vector<ReceivedOsc> OscDump::since (size_t mark) const
{
    auto messages = received();
    // A mark past the end gives an empty list: of 5 messages, mark 3 leaves 2 and mark 9 none.
    messages.erase (messages.begin(), messages.begin() + (std::ptrdiff_t) std::min (mark, messages.size()));
    return messages;
}

juce::StringArray OscDump::describeSince (size_t mark) const
{
    juce::StringArray descriptions;

    for (auto& message : since (mark))
        descriptions.add (message.describe());

    return descriptions;
}

bool OscDump::waitForMessage (const juce::String& description, size_t fromMark, int timeoutMs) const
{
    return waitUntil ([&] { return describeSince (fromMark).contains (description); }, timeoutMs);
}

//==============================================================================
bool oscSend (int port, const juce::String& address, const juce::String& types, const juce::StringArray& args)
{
    juce::StringArray command { "oscsend", "127.0.0.1", juce::String (port), address };

    if (types.isNotEmpty())
        command.add (types);

    command.addArray (args);
    // UDP confirms no delivery: true means that oscsend succeeded, not that a host got the
    // message.
    return run (command).succeeded();
}

// The type string is written even without arguments, as a lone comma. Address /a with one integer
// makes 4 + 4 + 4 = 12 bytes.
juce::MemoryBlock oscMessageBytes (const juce::String& address, const std::vector<int>& intArgs)
{
    juce::MemoryOutputStream out;
    appendPadded (out, address);
    appendPadded (out, "," + juce::String::repeatedString ("i", (int) intArgs.size()));

    for (auto value : intArgs)
        appendInt32 (out, value);

    return out.getMemoryBlock();
}

// Each element follows its own size in bytes, and may itself be a bundle. One message of 12 bytes
// makes 8 + 8 + 4 + 12 = 32.
juce::MemoryBlock oscBundleBytes (const std::vector<juce::MemoryBlock>& elements)
{
    juce::MemoryOutputStream out;
    appendPadded (out, "#bundle");
    appendInt32 (out, 0);   // time tag 1: "immediately"
    appendInt32 (out, 1);

    for (auto& element : elements)
    {
        appendInt32 (out, (juce::int32) element.getSize());
        out << element;
    }

    return out.getMemoryBlock();
}

bool sendDatagram (int port, const juce::MemoryBlock& bytes)
{
    const UdpSocket s;
    const auto target = loopback (port);
    return s.fd >= 0
        && sendto (s.fd, bytes.getData(), bytes.getSize(), 0, reinterpret_cast<const sockaddr*> (&target), sizeof (target))
               == (ssize_t) bytes.getSize();
}

//==============================================================================
int freeUdpPort()
{
    const UdpSocket s;
    sockaddr_in bound {};
    socklen_t size = sizeof (bound);

    // Port 0 lets the system choose, and getsockname tells which port it chose. The socket closes
    // on return, which frees the port for the caller.
    if (! bindAnyInterface (s, 0) || getsockname (s.fd, reinterpret_cast<sockaddr*> (&bound), &size) != 0)
        throw std::runtime_error ("no free UDP port");

    return ntohs (bound.sin_port);
}

// The probe socket lives until the end of the return statement, so the port is released again
// before the caller goes on.
bool isUdpPortTaken (int port)
{
    // Without SO_REUSEADDR, a bind fails wherever another socket holds the port, on any address.
    return ! bindAnyInterface (UdpSocket(), port);
}

// The host listens on inPort and sends to outPort, where an OscDump can record it.
bool enableOscInSettings (const juce::File& settingsFile, int inPort, int outPort)
{
    return orvo::test::writeSettingsFile (settingsFile, [&] (juce::PropertiesFile& settings)
    {
        orvo::OscSetup setup;
        setup.oscIn = true;
        setup.oscInPort = inPort;
        setup.oscOut = true;
        setup.oscOutPort = outPort;
        setup.oscHost = "127.0.0.1";
        setup.oscInAddress = "127.0.0.1";   // nothing from the network reaches a test's host
        setup.writeTo (settings);
    });
}

} // namespace orvo::e2e
