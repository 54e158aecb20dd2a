#pragma once

// LTC for the decoder's tests and benchmarks: frames encoded as biphase mark, and the line a
// stage puts them through (tape speed, level, band-limiting, DC, hum, noise, clipping). Every
// signal is deterministic: the noise comes from a seeded generator.

#include "engine/TimecodeReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace orvo::test
{

inline constexpr double ltcSampleRate = 48000.0;

/** The 80 bits of one LTC frame in transmission order: 64 data bits, then the sync word. */
inline std::vector<int> ltcFrameBits (const timecode::Time& t, bool dropFrameFlag)
{
    const auto bcd = [] (int value, int unitsBit, int tensBit)
    {
        return (static_cast<uint64_t> (value % 10) << unitsBit) | (static_cast<uint64_t> (value / 10) << tensBit);
    };

    const auto data = bcd (t.frames, 0, 8) | bcd (t.seconds, 16, 24) | bcd (t.minutes, 32, 40) | bcd (t.hours, 48, 56)
                    | (static_cast<uint64_t> (dropFrameFlag) << 10);
    std::vector<int> bits;

    for (int i = 0; i < 64; ++i)
        bits.push_back (static_cast<int> ((data >> i) & 1));

    for (int i = 0; i < 16; ++i)
        bits.push_back ((timecode::LtcDecoder::syncWord >> i) & 1);

    return bits;
}

/** count consecutive frame times from start at a rate. */
inline std::vector<timecode::Time> consecutiveFrames (const timecode::Time& start, int count, int rate)
{
    std::vector<timecode::Time> frames;

    for (int i = 0; i < count; ++i)
        frames.push_back (timecode::advance (start, i, rate));

    return frames;
}

/** What the line between the timecode source and the input does to the signal. */
struct LtcLine
{
    double speed = 1.0;                  // 1.1: a tape running 10 % fast
    double amplitude = 0.5;              // peak of the signal; negative inverts it
    bool bandLimited = false;            // 300 Hz to 8 kHz, a poor stage line
    double dcOffset = 0.0;               // relative to the peak
    std::optional<double> humDb;         // 50 Hz, its peak relative to the signal's peak
    std::optional<double> snrDb;         // white noise, relative to the signal's power
    std::optional<double> clipDriveDb;   // gain before hard clipping at full scale
    unsigned seed = 1;
};

/** A second-order section (Butterworth, from the audio EQ cookbook). */
class Biquad
{
public:
    static Biquad highPass (double hz)   { return Biquad (hz, +1.0); }
    static Biquad lowPass (double hz)    { return Biquad (hz, -1.0); }

    double process (double x) noexcept
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }

private:
    Biquad (double hz, double highPassSign)
    {
        const auto w = 2.0 * 3.14159265358979323846 * hz / ltcSampleRate;
        const auto alpha = std::sin (w) / std::sqrt (2.0);
        const auto a0 = 1.0 + alpha;
        const auto c = std::cos (w);
        b0 = b2 = (1.0 + highPassSign * c) / 2.0 / a0;
        b1 = -highPassSign * (1.0 + highPassSign * c) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

/** The ideal biphase-mark signal of a bit stream at a bit length in samples, after a short idle
    level: a transition at the start of every bit and another in the middle of a 1, then a closing
    transition that ends the last bit. Values are ±1. */
inline std::vector<double> biphaseMarkWave (const std::vector<int>& bits, double bitLength)
{
    constexpr int idleSamples = 240;   // long enough to read as a dropout before the first transition
    std::vector<double> transitions;
    double start = 0.0;

    for (auto bit : bits)
    {
        transitions.push_back (start);

        if (bit == 1)
            transitions.push_back (start + bitLength / 2.0);

        start += bitLength;
    }

    transitions.push_back (start);

    std::vector<double> wave (idleSamples, -1.0);
    size_t passed = 0;

    for (int i = 0; i < static_cast<int> (start + 2.0 * bitLength); ++i)
    {
        while (passed < transitions.size() && transitions[passed] <= i)
            ++passed;

        wave.push_back (passed % 2 == 1 ? 1.0 : -1.0);
    }

    return wave;
}

/** The bits of these frames, one after the other. */
inline std::vector<int> ltcBits (const std::vector<timecode::Time>& frames, bool dropFrameFlag)
{
    std::vector<int> bits;

    for (const auto& frame : frames)
        for (auto bit : ltcFrameBits (frame, dropFrameFlag))
            bits.push_back (bit);

    return bits;
}

/** The bit length in samples of LTC at fps running at speed. */
inline double ltcBitLength (double fps, double speed = 1.0)
{
    return ltcSampleRate / (fps * speed * 80.0);
}

inline double gainOf (double dB)   { return std::pow (10.0, dB / 20.0); }

/** An ideal ±1 wave as it arrives through the line (the line's speed is the wave's own business). */
inline std::vector<float> throughLine (const std::vector<double>& wave, const LtcLine& line)
{
    auto highPass = Biquad::highPass (300.0);
    auto lowPass = Biquad::lowPass (8000.0);
    std::mt19937 random (line.seed);
    std::normal_distribution<double> gaussian;
    const auto peak = std::abs (line.amplitude);
    const auto noise = line.snrDb ? peak / gainOf (*line.snrDb) : 0.0;   // a square wave's power is its peak squared
    const auto hum = line.humDb ? peak * gainOf (*line.humDb) : 0.0;
    const auto drive = line.clipDriveDb ? gainOf (*line.clipDriveDb) : 1.0;
    std::vector<float> samples;
    int i = 0;

    for (auto x : wave)
    {
        x *= line.amplitude;

        if (line.bandLimited)
            x = lowPass.process (highPass.process (x));

        x += peak * line.dcOffset + hum * std::sin (2.0 * 3.14159265358979323846 * 50.0 * i++ / ltcSampleRate);
        x += noise * gaussian (random);

        if (line.clipDriveDb)
            x = std::max (-1.0, std::min (1.0, x * drive));

        samples.push_back (static_cast<float> (x));
    }

    return samples;
}

/** The LTC signal of these frames as it arrives through the line. */
inline std::vector<float> ltcSignal (const std::vector<timecode::Time>& frames, double fps, const LtcLine& line = {},
                                     bool dropFrameFlag = false)
{
    return throughLine (biphaseMarkWave (ltcBits (frames, dropFrameFlag), ltcBitLength (fps, line.speed)), line);
}

/** How a reader's published frames compare with the frames sent. Each frame should be published
    as the one that follows it (decoded); one that may end its second is published as read while the
    rate is still a guess (late). A time that is neither, or out of order, is wrong; a right time
    published with another rate counts as a wrong rate. */
struct LtcTally
{
    int sent = 0;
    int decoded = 0;
    int late = 0;
    int wrong = 0;
    int wrongRate = 0;
};

/** Runs a signal through a fresh reader in chunks of 32 samples (less than a frame) and tallies
    what it publishes against the frames sent at their rate. */
inline LtcTally tallyDecodedFrames (const std::vector<float>& signal, const std::vector<timecode::Time>& sent, int rate)
{
    constexpr int chunk = 32;
    timecode::Reader reader;
    reader.ltc.reset (ltcSampleRate);
    LtcTally tally { static_cast<int> (sent.size()) };
    size_t expected = 0;

    for (size_t start = 0; start < signal.size(); start += chunk)
    {
        const auto before = reader.frameCount.load();
        reader.processLtc (signal.data() + start, static_cast<int> (std::min<size_t> (chunk, signal.size() - start)));

        if (reader.frameCount.load() == before)
            continue;

        const auto published = reader.time.load();
        auto k = expected;
        auto asRead = false;

        for (; k < sent.size(); ++k)
        {
            if (timecode::pack (timecode::advance (sent[k], 1, rate)) == published)
                break;

            if (timecode::pack (sent[k]) == published)
            {
                asRead = true;
                break;
            }
        }

        if (k == sent.size())
        {
            ++tally.wrong;
            continue;
        }

        ++(asRead ? tally.late : tally.decoded);
        tally.wrongRate += reader.rate.load() != rate ? 1 : 0;
        expected = k + 1;
    }

    return tally;
}

//==============================================================================
/** A line a stage may give LTC, by name. */
struct LtcCondition
{
    const char* name;
    LtcLine line;
};

/** A rate LTC may run at: its frames per second, and its number. */
struct LtcRate
{
    const char* name;
    double fps;
    int rate;
};

/** Each degradation on its own, then all of them at once as on a poor stage line. */
inline std::vector<LtcCondition> stageConditions()
{
    const auto with = [] (auto change)
    {
        LtcLine line;
        change (line);
        return line;
    };

    return {
        { "clean", {} },
        { "hum20dBdown", with ([] (LtcLine& l) { l.humDb = -20.0; }) },
        { "noise20dB", with ([] (LtcLine& l) { l.snrDb = 20.0; l.seed = 2; }) },
        { "dcUp50pc", with ([] (LtcLine& l) { l.dcOffset = 0.5; }) },
        { "dcDown50pc", with ([] (LtcLine& l) { l.dcOffset = -0.5; }) },
        { "level40dBdown", with ([] (LtcLine& l) { l.amplitude = 0.01; }) },
        { "level0dBFS", with ([] (LtcLine& l) { l.amplitude = 1.0; }) },
        { "bandlimited", with ([] (LtcLine& l) { l.bandLimited = true; }) },
        { "clipped12dB", with ([] (LtcLine& l) { l.bandLimited = true; l.humDb = -20.0; l.clipDriveDb = 12.0; }) },
        { "speed0.9", with ([] (LtcLine& l) { l.speed = 0.9; }) },
        { "speed0.95", with ([] (LtcLine& l) { l.speed = 0.95; }) },
        { "speed1.05", with ([] (LtcLine& l) { l.speed = 1.05; }) },
        { "speed1.1", with ([] (LtcLine& l) { l.speed = 1.1; }) },
        { "stage", with ([] (LtcLine& l)
                   {
                       l.speed = 1.05;
                       l.amplitude = gainOf (-30.0);
                       l.bandLimited = true;
                       l.dcOffset = 0.2;
                       l.humDb = -20.0;
                       l.snrDb = 20.0;
                   }) }
    };
}

inline std::vector<LtcRate> ltcRates()
{
    return { { "24fps", 24.0, timecode::fps24 },
             { "25fps", 25.0, timecode::fps25 },
             { "29.97DF", 30.0, timecode::fps2997Drop },
             { "30fps", 30.0, timecode::fps30 } };
}

/** Five seconds of frames across a change of the hour, sent through a condition at a rate, tallied. */
inline LtcTally tallyCondition (const LtcCondition& condition, const LtcRate& rate)
{
    const auto sent = consecutiveFrames ({ 9, 59, 57, 0 }, 5 * static_cast<int> (rate.fps), rate.rate);
    return tallyDecodedFrames (ltcSignal (sent, rate.fps, condition.line, rate.rate == timecode::fps2997Drop),
                               sent, rate.rate);
}

} // namespace orvo::test
