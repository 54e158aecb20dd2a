#pragma once

#include <string>

/** Timecode values, their text form "HH:MM:SS:FF" and the conversions used by the reader,
    the scene list and the display. Plain value code: any thread, no state. */
namespace orvo::timecode
{

/** A timecode value. It carries no rate; parsing checks frames against 29 whatever the rate. */
struct Time
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

/** The rate of an incoming timecode, numbered as the MTC rate bits (used for LTC too). */
enum Rate
{
    fps24 = 0,
    fps25 = 1,
    fps2997Drop = 2,
    fps30 = 3
};

/** Shown where there is no time. */
inline constexpr const char* noTimeText = "--:--:--:--";

/** The label of a rate: "24 fps", "25 fps", "29.97 DF", and "30 fps" for any other value. */
const char* rateLabel (int rate) noexcept;

/** The nominal frames per second of a rate: 24, 25, and 30 for any other value
    (29.97 drop-frame counts 30 frames; drop-frame numbering is never corrected). */
int framesPerSecond (int rate) noexcept;

/** True when every field is in range: hours 0..23, minutes and seconds 0..59, frames 0..29. */
bool isValid (const Time&) noexcept;

/** True when the rate is one of the four and the time is valid with frames below the rate's
    frames per second: what an incoming time must be before it is used or published. */
bool isValid (const Time&, int rate) noexcept;

/** The text form "HH:MM:SS:FF", two digits per field. */
std::string toString (const Time&);

/** Reads a timecode typed by the user: one to four numbers separated by spaces, '.', ':' or ';',
    aligned to the right ("20:15" is 00:00:20:15). Returns false and leaves the output untouched
    when the text is not a valid timecode. */
bool parse (const std::string& text, Time& result);

/** The time packed into one int, 8 bits per field: hours << 24 | minutes << 16 | seconds << 8 | frames. */
int pack (const Time&) noexcept;

/** The inverse of pack. */
Time unpack (int packed) noexcept;

/** The nominal position in seconds at a rate (no drop-frame correction), for comparing times. */
double positionSeconds (const Time&, int rate) noexcept;

/** The time numFrames (>= 0) frames later at a rate, wrapped past midnight into the same day. */
Time advance (const Time&, int numFrames, int rate) noexcept;

} // namespace orvo::timecode
