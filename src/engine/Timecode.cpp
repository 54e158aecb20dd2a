/*
 * Converts timecode between typed text, display text, a packed int and seconds, and steps it
 * forward by frames. Parsing runs the text through a scanner that lives for one call, aligns the
 * numbers found and range-checks them before the caller's result is written. The calculations that
 * depend on a rate take their frame count from one function, so 29.97 drop-frame is treated as 30
 * in validation, positions and stepping alike.
 */
#include "Timecode.h"

#include <cstdint>
#include <cstdio>

namespace orvo::timecode
{
namespace
{
    constexpr int maxFields = 4;
    constexpr int secondsPerDay = 86400;

    // ':' and ';' both, so that drop-frame notation "10:00:00;00" reads too.
    bool isSeparator (char c) noexcept
    {
        return c == ' ' || c == '.' || c == ':' || c == ';';
    }

    /** Collects the numbers of a timecode text; fails on a foreign character,
        a number above 99 or more than four numbers. */
    class NumberScanner
    {
    public:
        bool scan (const std::string& text)
        {
            for (auto c : text)
            {
                if (c >= '0' && c <= '9')
                {
                    if (! extendNumber (c - '0'))
                        return false;
                }
                else if (! isSeparator (c) || ! endNumber())
                {
                    return false;
                }
            }

            // The last number has no separator after it, so it is closed here.
            return endNumber();
        }

        /** The numbers aligned to the right: the last one is the frames. */
        Time alignedTime() const noexcept
        {
            int fields[maxFields] {};

            // With "20:15" count is 2, so the numbers land in fields 2 and 3, and hours and
            // minutes stay 0.
            for (int i = 0; i < count; ++i)
                fields[maxFields - count + i] = numbers[i];

            return { fields[0], fields[1], fields[2], fields[3] };
        }

        int getNumNumbers() const noexcept   { return count; }

    private:
        bool extendNumber (int digit) noexcept
        {
            // The limit is tested after every digit, so current never passes 999 and cannot
            // overflow however long the text. Leading zeros are harmless: "007" reads as 7.
            current = current * 10 + digit;
            inNumber = true;
            return current <= 99;
        }

        bool endNumber() noexcept
        {
            // Leading, trailing and doubled separators add no number: "10::20" is two numbers, not
            // three.
            if (! inNumber)
                return true;

            // A fifth number is refused before it could be written past the array.
            if (count == maxFields)
                return false;

            numbers[count++] = current;
            current = 0;
            inNumber = false;
            return true;
        }

        int numbers[maxFields] {};
        int count = 0;
        int current = 0;
        bool inNumber = false;
    };
} // namespace

const char* rateLabel (int rate) noexcept
{
    switch (rate)
    {
        case fps24:       return "24 fps";
        case fps25:       return "25 fps";
        case fps2997Drop: return "29.97 DF";
        default:          return "30 fps";
    }
}

int framesPerSecond (int rate) noexcept
{
    switch (rate)
    {
        case fps24: return 24;
        case fps25: return 25;
        default:    return 30;
    }
}

bool isValid (const Time& t) noexcept
{
    return t.hours >= 0 && t.hours <= 23
        && t.minutes >= 0 && t.minutes <= 59
        && t.seconds >= 0 && t.seconds <= 59
        && t.frames >= 0 && t.frames <= 29;
}

bool isValid (const Time& t, int rate) noexcept
{
    // The rate needs its own range check, because framesPerSecond answers 30 for an unknown one.
    return rate >= fps24 && rate <= fps30 && isValid (t) && t.frames < framesPerSecond (rate);
}

std::string toString (const Time& t)
{
    // Four ints of up to 11 characters, three colons and the terminator need 48 bytes at most.
    char text[64];
    std::snprintf (text, sizeof (text), "%02d:%02d:%02d:%02d", t.hours, t.minutes, t.seconds, t.frames);
    return text;
}

bool parse (const std::string& text, Time& result)
{
    NumberScanner scanner;

    // Empty text, or separators alone, scans without error and would otherwise read as midnight.
    if (! scanner.scan (text) || scanner.getNumNumbers() == 0)
        return false;

    const auto parsed = scanner.alignedTime();

    if (! isValid (parsed))
        return false;

    result = parsed;
    return true;
}

int pack (const Time& t) noexcept
{
    // Each field must fit in 8 bits or it spills into its neighbour. 01:02:03:04 becomes
    // 0x01020304; valid hours keep the result non-negative.
    return static_cast<int> ((static_cast<uint32_t> (t.hours) << 24)
                             | (static_cast<uint32_t> (t.minutes) << 16)
                             | (static_cast<uint32_t> (t.seconds) << 8)
                             | static_cast<uint32_t> (t.frames));
}

Time unpack (int packed) noexcept
{
    const auto bits = static_cast<uint32_t> (packed);
    return { static_cast<int> ((bits >> 24) & 0xff),
             static_cast<int> ((bits >> 16) & 0xff),
             static_cast<int> ((bits >> 8) & 0xff),
             static_cast<int> (bits & 0xff) };
}

double positionSeconds (const Time& t, int rate) noexcept
{
    // For example, 00:01:00:12 at 24 fps is 60.5.
    return t.hours * 3600.0 + t.minutes * 60.0 + t.seconds
         + t.frames / static_cast<double> (framesPerSecond (rate));
}

Time advance (const Time& t, int numFrames, int rate) noexcept
{
    const auto fps = framesPerSecond (rate);
    // At 25 fps a day has 2160000 frames, so one frame after 23:59:59:24 the remainder is 0, which
    // is midnight.
    const auto total = ((((t.hours * 60 + t.minutes) * 60 + t.seconds) * fps) + t.frames + numFrames)
                       % (fps * secondsPerDay);
    const auto wholeSeconds = total / fps;

    return { wholeSeconds / 3600, (wholeSeconds / 60) % 60, wholeSeconds % 60, total % fps };
}

} // namespace orvo::timecode
