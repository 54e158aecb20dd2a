#pragma once

// Malformed OSC datagrams for the fuzz tests of remote control: written byte by byte rather
// than with the framework's writer, so that they can lie (sizes beyond the datagram, strings
// without their end, type tags that do not match the arguments, bundles nested thousands of
// levels deep). Every datagram comes from a seeded generator.

#include "support/Fuzzing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orvo::test::fuzz
{
using Datagram = std::vector<uint8_t>;

/** The largest payload of a UDP datagram over IPv4. */
inline constexpr size_t maxDatagramBytes = 65507;

inline void appendInt (Datagram& d, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        d.push_back (static_cast<uint8_t> (value >> shift));
}

/** An OSC string: the text, its terminating zero and zeros up to a multiple of four. */
inline void appendString (Datagram& d, const std::string& text)
{
    // Byte by byte: GCC 12 warns falsely about a range insert into an empty vector.
    for (auto c : text)
        d.push_back (static_cast<uint8_t> (c));

    do
        d.push_back (0);
    while (d.size() % 4 != 0);
}

inline void appendFloat (Datagram& d, float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    appendInt (d, bits);
}

/** Addresses for datagrams that must leave the host's session alone, whatever happens to the
    bytes after them: none of them is one byte (or a few) away from an address that acts. */
inline const std::vector<std::string>& inertAddresses()
{
    static const std::vector<std::string> addresses { "/orvorack/ping", "/orvorack/MUTEALL", "/orvorack/pong",
                                                      "/orvorack", "/other/app/fader", "/x", "/", "//", "",
                                                      "/orvorack/ping/extra", "/*", "/orvorack/[a-z]*" };
    return addresses;
}

/** The host's own addresses, with numbers in and out of range: for a host whose session may change. */
inline const std::vector<std::string>& actingAddresses()
{
    static const std::vector<std::string> addresses {
        "/orvorack/scene/recall", "/orvorack/scene/name", "/orvorack/scene/next", "/orvorack/scene/prev",
        "/orvorack/scene/store", "/orvorack/rack/1/gain", "/orvorack/rack/2/mute", "/orvorack/rack/1/solo",
        "/orvorack/rack/1/slot/1/bypass", "/orvorack/rack/2/slot/9/bypass", "/orvorack/rack/0/gain",
        "/orvorack/rack/-1/gain", "/orvorack/rack/2147483648/gain", "/orvorack/rack/1", "/orvorack/rack//gain",
        "/orvorack/muteall", "/orvorack/tc/chase", "/orvorack/tc", "/orvorack/scene", "/orvorack/",
    };
    return addresses;
}

/** How the type tags of a message relate to its arguments. */
enum class Tags
{
    supported,      // the types the framework reads, matching the arguments
    any,            // any type of the protocol, some of which the framework does not read
    mismatched      // tags changed after the arguments were written
};

/** Arguments with values at the edges, most often a number or a string first (the value of a
    command). */
inline void appendArguments (Random& random, Datagram& d, Tags tags)
{
    static const std::vector<float> floats { 0.0f, 1.0f, -1.0f, 0.5f, 2.5f, 3.5f, 1e30f, -1e30f, 20.0f, -100.0f,
                                             std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
    static const std::vector<std::string> strings { "", "1", "-6.5", "nan", "inf", "-inf", "1e999", "Intro", "INTRO", "x",
                                                    "0x10", std::string (300, 'a') };
    static const std::string supportedTags = "ifsbr", anyTags = "ifsbrhtdScmTFNI[]";
    const auto& choices = tags == Tags::any ? anyTags : supportedTags;
    std::string tagText = ",";
    Datagram values;

    for (int n = between (random, 0, 6), first = 1; --n >= 0; first = 0)
    {
        const auto tag = first != 0 && random() % 4 != 0 ? "fis"[random() % 3]
                                                         : choices[(size_t) between (random, 0, (int) choices.size() - 1)];
        tagText += tag;

        switch (tag)
        {
            case 'i': appendInt (values, static_cast<uint32_t> (pick (random, std::vector<int> { 0, 1, 2, 3, -1, 1000, INT32_MIN, INT32_MAX }))); break;
            case 'f': appendFloat (values, pick (random, floats)); break;
            case 's': case 'S': appendString (values, pick (random, strings)); break;
            case 'b':
            {
                const auto size = (uint32_t) between (random, 0, 64);
                appendInt (values, size);

                for (uint32_t i = 0; i < size; ++i)
                    values.push_back (static_cast<uint8_t> (random()));

                while (values.size() % 4 != 0)
                    values.push_back (0);

                break;
            }
            case 'h': case 't': case 'd': appendInt (values, random()); appendInt (values, random()); break;
            case 'c': case 'r': case 'm': appendInt (values, random()); break;
            default: break;   // T F N I [ ] carry no bytes
        }
    }

    if (tags == Tags::mismatched)
        for (int n = between (random, 1, 3); --n >= 0;)
            tagText[(size_t) between (random, 0, (int) tagText.size() - 1)] = random() % 2 == 0 ? static_cast<char> (random())
                                                                                                : supportedTags[random() % 5];

    appendString (d, tagText);
    d.insert (d.end(), values.begin(), values.end());
}

inline Datagram message (Random& random, const std::vector<std::string>& addresses, Tags tags = Tags::supported)
{
    Datagram d;
    appendString (d, pick (random, addresses));
    appendArguments (random, d, tags);
    return d;
}

/** A bundle of the elements; each element is preceded by its size, which may lie. */
inline Datagram bundle (Random& random, const std::vector<Datagram>& elements, bool sizesLie = false)
{
    Datagram d;
    appendString (d, "#bundle");
    appendInt (d, random());
    appendInt (d, random());

    for (const auto& element : elements)
    {
        static const std::vector<uint32_t> lies { 0, 1, 3, 0x7fffffff, 0x80000000, 0xffffffff, 65536 };
        appendInt (d, sizesLie && random() % 2 == 0 ? pick (random, lies) : (uint32_t) element.size());
        d.insert (d.end(), element.begin(), element.end());
    }

    return d;
}

/** Bundles in bundles, depth levels deep, around one message. */
inline Datagram nestedBundle (Random& random, const std::vector<std::string>& addresses, int depth)
{
    auto d = message (random, addresses);

    for (int i = 0; i < depth && d.size() + 20 <= maxDatagramBytes; ++i)
        d = bundle (random, { d }, random() % 64 == 0);

    return d;
}

/** Datagrams that crashed the host once, sent before the random ones. */
inline std::vector<Datagram> regressionDatagrams()
{
    // An address whose bytes are not UTF-8: the framework's tokeniser read 0xaf as '/' and,
    // stepping back over 0x81 as over a continuation byte, left the text (burst 2235 of the
    // end-to-end test, datagram 14, reduced).
    return { { '/', 0x81, 0xaf, 0, ',', 0, 0, 0 } };
}

/** One malformed (or, now and then, well-formed) datagram of any kind, its messages addressed
    from the list. */
inline Datagram anyDatagram (Random& random, const std::vector<std::string>& addresses)
{
    switch (random() % 9)
    {
        case 0:
        {
            // Random bytes, some looking like the start of a message or a bundle.
            Datagram d;
            const auto length = random() % 16 == 0 ? (size_t) between (random, 0, (int) maxDatagramBytes) : (size_t) between (random, 0, 256);

            if (random() % 2 == 0)
                appendString (d, random() % 2 == 0 ? "#bundle" : pick (random, addresses));

            while (d.size() < length)
                d.push_back (static_cast<uint8_t> (random()));

            return d;
        }
        case 1:
        {
            // Truncated anywhere, even inside the address's padding.
            auto d = random() % 2 == 0 ? message (random, addresses) : bundle (random, { message (random, addresses), message (random, addresses) });
            d.resize ((size_t) between (random, 0, (int) d.size()));
            return d;
        }
        case 2:  return message (random, addresses, random() % 2 == 0 ? Tags::any : Tags::mismatched);
        case 3:
        {
            // A blob or a bundle element whose size runs past the datagram.
            if (random() % 2 == 0)
                return bundle (random, { message (random, addresses), message (random, addresses) }, true);

            Datagram d;
            appendString (d, pick (random, addresses));
            appendString (d, ",b");
            appendInt (d, pick (random, std::vector<uint32_t> { 0x7fffffff, 0xffffffff, 0x80000000, 1000, 5 }));
            d.push_back (1);
            return d;
        }
        case 4:
        {
            // Strings without their terminating zero, at the end of the datagram.
            Datagram d;
            for (auto c : pick (random, addresses) + "abc")
                d.push_back (static_cast<uint8_t> (c));

            if (random() % 2 == 0)
            {
                while (d.size() % 4 != 0)
                    d.push_back (0);

                d.push_back (','), d.push_back ('s'), d.push_back (0), d.push_back (0);
                d.push_back ('x'), d.push_back ('y');
            }

            return d;
        }
        case 5:
        {
            // A huge bundle of small messages, filling the largest datagram.
            std::vector<Datagram> elements;
            size_t total = 16;

            for (const auto count = between (random, 100, 6000); (int) elements.size() < count;)
            {
                auto element = message (random, addresses);

                if ((total += element.size() + 4) > maxDatagramBytes)
                    break;

                elements.push_back (std::move (element));
            }

            return bundle (random, elements);
        }
        case 6:  return nestedBundle (random, addresses, pick (random, std::vector<int> { 2, 16, 100, 1000, 4000 }));
        case 7:
        {
            // A well-formed message or bundle with bytes flipped after its (first) address.
            auto d = random() % 2 == 0 ? message (random, addresses) : bundle (random, { message (random, addresses) });
            const auto protectedBytes = d[0] == '#' ? 20 : 0;
            const auto addressEnd = std::find (d.begin() + protectedBytes, d.end(), 0) - d.begin();
            const auto firstFlippable = (int) ((addressEnd / 4 + 1) * 4);

            for (int n = between (random, 1, 8); --n >= 0 && firstFlippable < (int) d.size();)
                d[(size_t) between (random, firstFlippable, (int) d.size() - 1)] = static_cast<uint8_t> (random());

            return d;
        }
        default: return message (random, addresses);
    }
}
} // namespace orvo::test::fuzz
