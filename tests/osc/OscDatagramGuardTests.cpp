// The check of datagrams before the framework's OSC reader: what the reader reads passes
// (leniencies included), what it would refuse or could crash on does not; and the guard on a
// real socket passes on only what passes.

#include "osc/OscDatagramGuard.h"
#include "support/OscFuzzing.h"

#include <gtest/gtest.h>

namespace
{
using orvo::test::fuzz::Datagram;
namespace fuzz = orvo::test::fuzz;

// The argument bytes go in exactly as given, with no check against the tags, so a test can make
// the two disagree: ",i" without arguments is a message that lacks its integer.
Datagram message (const std::string& address, const std::string& tags, const Datagram& arguments = {})
{
    Datagram d;
    fuzz::appendString (d, address);
    fuzz::appendString (d, tags);
    d.insert (d.end(), arguments.begin(), arguments.end());
    return d;
}

Datagram stringArgument (const std::string& text)
{
    Datagram d;
    fuzz::appendString (d, text);
    return d;
}

// Builds from the inside out: each pass makes everything so far the single element of a new
// bundle, and a depth of 0 would return the element as it is. A level adds 20 bytes (8 for the
// name, 8 for the time tag, 4 for the size), so 3000 levels around the 20-byte ping make 60020
// bytes, which still fits into one UDP datagram.
Datagram bundleOf (const Datagram& element, int depth = 1)
{
    auto d = element;

    for (int i = 0; i < depth; ++i)
    {
        Datagram outer;
        fuzz::appendString (outer, "#bundle");
        // This integer and the next form the 64-bit time tag; the value 1 means "immediately" in
        // OSC.
        fuzz::appendInt (outer, 0);
        fuzz::appendInt (outer, 1);
        fuzz::appendInt (outer, (uint32_t) d.size());
        outer.insert (outer.end(), d.begin(), d.end());
        d = outer;
    }

    return d;
}
} // namespace

TEST (OscDatagramGuard, PassesWhatTheFrameworksReaderReadsAndNothingItCouldCrashOn)
{
    Datagram blob;
    fuzz::appendInt (blob, 0x7fffffff);   // far more than follows: the reader takes what there is
    fuzz::appendInt (blob, 0);

    struct Case { const char* what; Datagram datagram; bool safe; };
    // In the case of the wrong element size, byte 19 is the lowest byte of the big-endian size
    // after the name and time tag. Adding 4 makes it 12 while only the 8 bytes of the element
    // follow.
    const Case cases[] {
        { "a ping", message ("/orvorack/ping", ","), true },
        { "a float", message ("/orvorack/rack/1/gain", ",f", { 0xc0, 0xd0, 0, 0 }), true },
        { "a name in UTF-8", message ("/orvorack/scene/name", ",s", stringArgument ("Intro \xc3\xa4")), true },
        { "a blob claiming more than there is", message ("/x", ",b", blob), true },
        { "a bundle", bundleOf (message ("/orvorack/muteall", ",i", { 0, 0, 0, 1 })), true },
        { "bundles nested 3000 deep", bundleOf (message ("/orvorack/ping", ","), 3000), true },
        { "fewer than four bytes, which the reader leaves alone", { '/', 0xaf, 0 }, true },
        { "an address that is not UTF-8", fuzz::regressionDatagrams().front(), false },
        { "a string argument that is not UTF-8", message ("/orvorack/scene/name", ",s", stringArgument ("\xff\xaf")), false },
        { "an unsupported type tag", message ("/x", ",T"), false },
        { "a string without its end", { '/', 'a', 'b', 'c' }, false },
        { "an argument missing", message ("/x", ",i"), false },
        { "a bundle element of the wrong size", [] { auto d = bundleOf (message ("/x", ",")); d[19] += 4; return d; }(), false },
        { "neither a message nor a bundle", { 'x', 0, 0, 0 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (orvo::isSafeOscDatagram (c.datagram.data(), c.datagram.size()), c.safe);
    }
}

TEST (OscDatagramGuard, PassesOnOnlyWhatIsSafeAndOnlyFromTheHostsPort)
{
    auto bound = std::make_unique<juce::DatagramSocket> (false);
    // Port 0 lets the system pick a free port, so parallel test runs don't collide.
    ASSERT_TRUE (bound->bindToPort (0, "127.0.0.1"));
    // Must be read before the move below, which leaves the pointer null.
    const auto port = bound->getBoundPort();
    orvo::OscDatagramGuard guard (std::move (bound));
    auto& reader = guard.getReceiverSocket();

    juce::DatagramSocket client;
    const auto unsafe = fuzz::regressionDatagrams().front();
    const auto safe = message ("/orvorack/ping", ",");
    // The safe datagram goes last, so an unsafe one that slipped through would normally be queued
    // ahead of it and fail the comparison of the first read.
    client.write ("127.0.0.1", port, unsafe.data(), (int) unsafe.size());
    client.write ("127.0.0.1", reader.getBoundPort(), unsafe.data(), (int) unsafe.size());   // around the guard
    client.write ("127.0.0.1", port, safe.data(), (int) safe.size());

    ASSERT_EQ (reader.waitUntilReady (true, 5000), 1);
    uint8_t buffer[256];
    EXPECT_EQ (reader.read (buffer, (int) sizeof (buffer), false), (int) safe.size());
    EXPECT_EQ (Datagram (buffer, buffer + safe.size()), safe);
    // Waits out the 200 ms to catch a datagram that arrives after the safe one; 0 is the result of
    // a timeout.
    EXPECT_EQ (reader.waitUntilReady (true, 200), 0) << "nothing else arrives";
}
