#pragma once

// Fuzzing: how many cases a fuzz test runs (a short form in every test run, a long form on
// request), the mutations that damage XML documents as files from outside arrive, and a
// watchdog that names the case that hung. Every case is reproducible: case n of a test draws
// from a generator seeded with n.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvo::test::fuzz
{
using Random = std::mt19937;

/** ORVO_FUZZ_SCALE, a whole number from 1 to 10000 (1 when unset or unreadable): the long form
    runs this many times the cases of the short form, the short form's cases among them. */
inline int scale()
{
    const auto* text = std::getenv ("ORVO_FUZZ_SCALE");
    const auto value = text != nullptr ? std::atoi (text) : 1;
    return std::clamp (value, 1, 10000);
}

/** The cases to run of a test whose short form runs shortForm. */
inline int cases (int shortForm)
{
    return shortForm * scale();
}

/** The generator of case n of a test. */
inline Random caseRandom (int caseNumber)
{
    return Random (static_cast<Random::result_type> (caseNumber));
}

/** A whole number from lowest to highest, both included. */
inline int between (Random& random, int lowest, int highest)
{
    return std::uniform_int_distribution<int> (lowest, highest) (random);
}

template <typename T>
const T& pick (Random& random, const std::vector<T>& choices)
{
    return choices[(size_t) between (random, 0, (int) choices.size() - 1)];
}

//==============================================================================
/** Where the attribute values of XML text lie: [first, second) inside the quotes. */
inline std::vector<std::pair<size_t, size_t>> attributeValues (const std::string& text, const std::string& name = {})
{
    std::vector<std::pair<size_t, size_t>> values;

    for (auto at = text.find ("=\""); at != std::string::npos; at = text.find ("=\"", at + 2))
    {
        const auto end = text.find ('"', at + 2);

        if (end == std::string::npos)
            break;

        const auto nameStart = text.find_last_of (" \t\r\n", at);

        if (name.empty() || (nameStart != std::string::npos && text.compare (nameStart + 1, at - nameStart - 1, name) == 0))
            values.emplace_back (at + 2, end);
    }

    return values;
}

/** Where whole elements of a tag lie, from '<' to past their end tag or "/>". Host files never
    nest an element in one of its own tag, so the first end tag closes it. */
inline std::vector<std::pair<size_t, size_t>> elements (const std::string& text, const std::string& tag)
{
    std::vector<std::pair<size_t, size_t>> found;
    const auto start = "<" + tag;

    for (auto at = text.find (start); at != std::string::npos; at = text.find (start, at + 1))
    {
        const auto after = at + start.size();

        if (after >= text.size() || (text[after] != ' ' && text[after] != '>' && text[after] != '/'
                                     && text[after] != '\r' && text[after] != '\n'))
            continue;

        const auto tagEnd = text.find ('>', after);

        if (tagEnd == std::string::npos)
            break;

        if (text[tagEnd - 1] == '/')
        {
            found.emplace_back (at, tagEnd + 1);
            continue;
        }

        const auto close = text.find ("</" + tag + ">", tagEnd);

        if (close != std::string::npos)
            found.emplace_back (at, close + tag.size() + 3);
    }

    return found;
}

/** Positions just past the '>' of start tags, where an element may be inserted. */
inline std::vector<size_t> insertionPoints (const std::string& text)
{
    std::vector<size_t> points;

    for (auto at = text.find ('<'); at != std::string::npos; at = text.find ('<', at + 1))
        if (at + 1 < text.size() && std::isalpha (static_cast<unsigned char> (text[at + 1])))
            if (const auto end = text.find ('>', at); end != std::string::npos)
                points.push_back (end + 1);

    return points;
}

inline std::string replaced (const std::string& text, std::pair<size_t, size_t> range, const std::string& with)
{
    return text.substr (0, range.first) + with + text.substr (range.second);
}

/** Text of random bytes in the framework's base64 form of a state, "<count>.<base64>". */
inline std::string randomState (Random& random, size_t numBytes)
{
    juce::MemoryBlock block (numBytes);

    for (size_t i = 0; i < numBytes; ++i)
        static_cast<char*> (block.getData())[i] = static_cast<char> (random());

    return block.toBase64Encoding().toStdString();
}

//==============================================================================
// The mutations: each damages the text once; a case applies one kind one to three times.

inline std::string truncated (Random& random, const std::string& text)
{
    if (text.empty())
        return text;

    // Half of the cuts fall into the last kilobyte, where a file being written ends.
    const auto lowest = random() % 2 == 0 ? 0 : std::max (0, (int) text.size() - 1024);
    return text.substr (0, (size_t) between (random, lowest, (int) text.size() - 1));
}

inline std::string bytesFlipped (Random& random, const std::string& text)
{
    static const std::vector<char> markup { '<', '>', '"', '&', '/', '=', '\0', '\x80', '\xff', ' ' };
    auto result = text;

    for (int n = between (random, 1, 16); --n >= 0 && ! result.empty();)
        result[(size_t) between (random, 0, (int) result.size() - 1)] = random() % 2 == 0 ? pick (random, markup)
                                                                                           : static_cast<char> (random());

    return result;
}

inline std::string hostileNumber (Random& random, const std::string& text)
{
    static const std::vector<std::string> numbers {
        "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e308", "-1e308", "1e999", "-1e999", "1e-320",
        "4294967296", "-2147483649", "2147483647", "-2147483648", "9223372036854775808", "99999999999999999999999",
        "1000000001", "1000000000", "0", "-0", "-1", "0x7fffffff", "1999", "2000", "999", "1000", "-2",
        "-80.0001", "12.0001", "-60", "1.5", "7.", ".5", "1,5", "  3", "3  ", "+4", "--1", "", "1e",
    };
    const auto values = attributeValues (text);
    return values.empty() ? text : replaced (text, pick (random, values), pick (random, numbers));
}

inline std::string deeplyNested (Random& random, const std::string& text)
{
    static const std::vector<int> depths { 1, 100, 249, 250, 251, 252, 253, 256, 257, 300, 5000, 100000 };
    const auto points = insertionPoints (text);

    if (points.empty())
        return text;

    const auto depth = (size_t) pick (random, depths);
    const auto balanced = random() % 4 != 0;
    std::string nest;
    nest.reserve (depth * (balanced ? 7 : 3));

    for (size_t i = 0; i < depth; ++i)
        nest += "<N>";

    for (size_t i = 0; balanced && i < depth; ++i)
        nest += "</N>";

    const auto at = pick (random, points);
    return text.substr (0, at) + nest + text.substr (at);
}

/** The tags of the host's files, and a few of others. */
inline const std::vector<std::string>& hostTags()
{
    static const std::vector<std::string> tags { "ORVORACK", "RACK", "SLOT", "PLUGIN", "SCENES", "SCENE",
                                                 "PROPERTIES", "VALUE", "KNOWNPLUGINS", "BLACKLISTED", "DEVICESETUP" };
    return tags;
}

inline std::string wrongTypes (Random& random, const std::string& text)
{
    static const std::vector<std::string> words { "loud", "true", "false", "yes", "[1, 2]", "{}", "Vox", "&amp;",
                                                  "&#0;", "\xc3\x28", "\xe2\x80\x94", "\t", "<" };

    switch (random() % 3)
    {
        case 0:
        {
            // A value of another type.
            const auto values = attributeValues (text);
            return values.empty() ? text : replaced (text, pick (random, values), pick (random, words));
        }
        case 1:
        {
            // An element under another tag, start and end alike.
            const auto& from = pick (random, hostTags());
            const auto found = elements (text, from);

            if (found.empty())
                return text;

            const auto range = pick (random, found);
            const auto& to = pick (random, hostTags());
            auto element = text.substr (range.first, range.second - range.first);
            element.replace (1, from.size(), to);

            if (const auto endTag = "</" + from + ">"; element.size() >= endTag.size()
                                                       && element.compare (element.size() - endTag.size(), endTag.size(), endTag) == 0)
                element.replace (element.size() - endTag.size(), endTag.size(), "</" + to + ">");

            return replaced (text, range, element);
        }
        default:
        {
            // An element moved into another parent.
            const auto found = elements (text, pick (random, hostTags()));

            if (found.empty())
                return text;

            const auto range = pick (random, found);
            const auto element = text.substr (range.first, range.second - range.first);
            const auto rest = replaced (text, range, {});
            const auto points = insertionPoints (rest);

            if (points.empty())
                return text;

            const auto at = pick (random, points);
            return rest.substr (0, at) + element + rest.substr (at);
        }
    }
}

inline std::string duplicated (Random& random, const std::string& text)
{
    if (random() % 4 == 0)
    {
        // Every identity the same, in one pass: earlier rounds may have made the text
        // megabytes long with thousands of identities.
        std::string result;
        result.reserve (text.size());
        size_t copied = 0;

        for (const auto& id : attributeValues (text, "id"))
        {
            result.append (text, copied, id.first - copied).append ("1");
            copied = id.second;
        }

        return result.append (text, copied);
    }

    const auto found = elements (text, pick (random, std::vector<std::string> { "RACK", "SLOT", "PLUGIN", "SCENE", "SCENES" }));

    if (found.empty())
        return text;

    const auto range = pick (random, found);
    const auto element = text.substr (range.first, range.second - range.first);
    std::string copies;

    for (int n = pick (random, std::vector<int> { 1, 2, 7, 64 }); --n >= 0;)
        copies += element;

    return text.substr (0, range.second) + copies + text.substr (range.second);
}

inline std::string absurdState (Random& random, const std::string& text)
{
    auto states = attributeValues (text, "state");

    if (states.empty())
        states = attributeValues (text);

    if (states.empty())
        return text;

    static const std::vector<std::string> claims {
        "4294967295.AAAA", "99999999999.AAAA", "2147483647.A", "2147483648.AAAAAAAA", "-1.AAAA", "1.", ".",
        "3.@@@@", "0.", "12.AAAAAAAAAAAAAAAA", "00000000001.AAAA", "4.AAAA.AAAA", "1e9.AAAA",
    };

    switch (random() % 4)
    {
        case 0:  return replaced (text, pick (random, states), randomState (random, (size_t) between (random, 1, 4096)));
        case 1:  return replaced (text, pick (random, states), randomState (random, (size_t) between (random, 1, 1024) << 10));
        default: return replaced (text, pick (random, states), pick (random, claims));
    }
}

/** Two to four kinds of damage at once, any but truncation (which leaves little to read). */
inline std::string mixed (Random& random, const std::string& text)
{
    using Apply = std::string (*) (Random&, const std::string&);
    static const std::vector<Apply> kinds { bytesFlipped, hostileNumber, deeplyNested, wrongTypes, duplicated, absurdState };
    auto result = text;

    for (int n = between (random, 2, 4); --n >= 0;)
        result = pick (random, kinds) (random, result);

    return result;
}

struct Mutation
{
    const char* name;
    std::string (*apply) (Random&, const std::string&);
};

/** Every kind of damage, for tests parameterised by it. */
inline const std::vector<Mutation>& xmlMutations()
{
    static const std::vector<Mutation> mutations {
        { "Truncated", truncated },
        { "BytesFlipped", bytesFlipped },
        { "HostileNumbers", hostileNumber },
        { "DeepNesting", deeplyNested },
        { "WrongTypes", wrongTypes },
        { "Duplicates", duplicated },
        { "AbsurdStates", absurdState },
        { "Mixed", mixed },
    };
    return mutations;
}

/** One to three rounds of a kind of damage. */
inline std::string mutate (Random& random, const std::string& text, const Mutation& mutation)
{
    auto result = text;

    for (int n = between (random, 1, 3); --n >= 0;)
        result = mutation.apply (random, result);

    return result;
}

//==============================================================================
/** Aborts the process, naming the case, when a case is not done within its time: a hang shows
    as the case that hung rather than as the whole test timing out. The limit is far above
    what a case takes; it measures nothing. */
class Watchdog
{
public:
    explicit Watchdog (int secondsPerCase = 120) : limit (secondsPerCase)
    {
        thread = std::thread ([this] { watch(); });
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            stopping = true;
        }

        woken.notify_all();
        thread.join();
    }

    /** The case that runs from now on. */
    void startCase (const std::string& description)
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            current = description;
            ++generation;
        }

        woken.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> sl (lock);

        while (! stopping)
        {
            const auto watched = generation;

            if (! woken.wait_for (sl, limit, [&] { return stopping || generation != watched; }))
            {
                std::fprintf (stderr, "fuzz case hung for %d s: %s\n", (int) limit.count(), current.c_str());
                std::fflush (stderr);
                std::abort();
            }
        }
    }

    const std::chrono::seconds limit;
    std::mutex lock;
    std::condition_variable woken;
    std::string current;
    unsigned long generation = 0;
    bool stopping = false;
    std::thread thread;
};
} // namespace orvo::test::fuzz
