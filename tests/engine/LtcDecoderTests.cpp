#include "support/LtcSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <iterator>
#include <string>
#include <vector>

using orvo::test::consecutiveFrames;
using orvo::test::LtcLine;
using orvo::test::ltcSignal;
using orvo::test::ltcSampleRate;

namespace
{
std::vector<std::string> texts (const std::vector<orvo::timecode::Time>& times)
{
    std::vector<std::string> result;
    std::transform (times.begin(), times.end(), std::back_inserter (result), [] (auto& t) { return orvo::timecode::toString (t); });
    return result;
}

/** A reader fed one sample at a time, recording every frame it publishes. */
class LtcDecoderTest : public testing::Test
{
protected:
    void decode (const std::vector<float>& signal)
    {
        reader.ltc.reset (ltcSampleRate);

        for (auto sample : signal)
        {
            const auto before = reader.frameCount.load();
            reader.processLtc (&sample, 1);

            if (reader.frameCount.load() != before)
            {
                reported.push_back (orvo::timecode::toString (orvo::timecode::unpack (reader.time.load())));
                rates.push_back (reader.rate.load());
            }
        }
    }

    orvo::timecode::Reader reader;
    std::vector<std::string> reported;
    std::vector<int> rates;
};

const orvo::timecode::Time tenHours { 10, 0, 0, 0 };

LtcLine atAmplitude (double amplitude)
{
    LtcLine line;
    line.amplitude = amplitude;
    return line;
}

//==============================================================================
struct RateCase
{
    double fps;
    bool dropFrameFlag;
    int expectedRate;
    double expectedBitPeriod;
};

class LtcDecoderRates : public LtcDecoderTest,
                        public testing::WithParamInterface<RateCase> {};

TEST_P (LtcDecoderRates, ReportsEveryFrameAsTheNextOneWithItsRate)
{
    const auto& c = GetParam();
    const auto fps = static_cast<int> (c.fps);
    const auto sent = consecutiveFrames (tenHours, 2 * fps, c.expectedRate);
    std::vector<orvo::timecode::Time> expected;

    // A report per frame, each with the time of the frame that follows it; but until the frame
    // numbers have wrapped into the next second, frames 23 and 24 may be the last of their second,
    // and come as read.
    for (size_t i = 0; i < sent.size(); ++i)
        expected.push_back (i < sent.size() / 2 && (sent[i].frames == 23 || sent[i].frames == 24)
                                ? sent[i] : orvo::timecode::advance (sent[i], 1, c.expectedRate));

    decode (ltcSignal (sent, c.fps, {}, c.dropFrameFlag));

    EXPECT_EQ (reported, texts (expected));
    EXPECT_EQ (rates, std::vector<int> (rates.size(), c.expectedRate));
    EXPECT_NEAR (reader.ltc.bitPeriod, c.expectedBitPeriod, 0.2);
    EXPECT_EQ (reader.frameCount.load(), 2 * fps);
    EXPECT_NE (reader.lastFrameMs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (LtcAt48kHz, LtcDecoderRates, testing::Values (
    RateCase { 25.0, false, orvo::timecode::fps25, 24.0 },
    RateCase { 30.0, true, orvo::timecode::fps2997Drop, 20.0 },
    RateCase { 30.0, false, orvo::timecode::fps30, 20.0 },
    RateCase { 24.0, false, orvo::timecode::fps24, 25.0 }));

TEST_F (LtcDecoderTest, InvertedPolarityDecodesIdentically)
{
    const auto frames = consecutiveFrames (tenHours, 10, orvo::timecode::fps25);

    decode (ltcSignal (frames, 25.0));
    const auto upright = reported;
    reported.clear();
    decode (ltcSignal (frames, 25.0, atAmplitude (-0.5)));

    EXPECT_EQ (upright.size(), frames.size());
    EXPECT_EQ (reported, upright);
}

TEST_F (LtcDecoderTest, StillDecodesSixtyDecibelsDown)
{
    const auto frames = consecutiveFrames (tenHours, 10, orvo::timecode::fps25);

    decode (ltcSignal (frames, 25.0, atAmplitude (0.001)));

    EXPECT_EQ (reported.size(), frames.size());
}

TEST_F (LtcDecoderTest, IgnoresSignalsMoreThanEightyDecibelsDown)
{
    decode (ltcSignal (consecutiveFrames (tenHours, 10, orvo::timecode::fps25), 25.0, atAmplitude (0.00005)));

    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (reader.frameCount.load(), 0);
    EXPECT_EQ (reader.lastFrameMs.load(), 0);
}

TEST_F (LtcDecoderTest, RejectsAFrameWithHoursOutOfRangeAndReportsTheNextGoodOne)
{
    decode (ltcSignal ({ { 10, 0, 0, 0 }, { 25, 0, 0, 1 }, { 10, 0, 0, 2 } }, 25.0));

    EXPECT_EQ (reported, (std::vector<std::string> { "10:00:00:01", "10:00:00:03" }));
}

TEST_F (LtcDecoderTest, BackwardsSignalProducesNoFrames)
{
    auto signal = ltcSignal (consecutiveFrames (tenHours, 25, orvo::timecode::fps25), 25.0);
    std::reverse (signal.begin(), signal.end());

    decode (signal);

    EXPECT_TRUE (reported.empty());
}
//==============================================================================
// The operator relocates the playback, or a cable is pulled and put back: the signal of one run of
// frames is cut (at a frame's end or inside a frame), some silence follows (or none), and another
// run resumes (from its first frame, or inside one). The first frame that arrives whole after the
// cut is published at once, and nothing pieced together from both sides is ever published.
struct CutCase
{
    const char* name;
    double cutAfterFrames;      // of the first run
    int gapSamples;
    double resumeAtFrames;      // into the second run
    bool noisyGap = false;      // the line's noise, 20 dB below the signal, instead of silence
};

class LtcDecoderCuts : public LtcDecoderTest,
                       public testing::WithParamInterface<CutCase> {};

TEST_P (LtcDecoderCuts, PublishTheFirstWholeFrameAfterTheCutAtOnce)
{
    constexpr double fps = 25.0, frameLength = ltcSampleRate / fps, idle = 240.0;
    const auto& c = GetParam();
    const auto before = consecutiveFrames ({ 1, 0, 0, 0 }, 12, orvo::timecode::fps25);
    const auto after = consecutiveFrames ({ 0, 0, 12, 0 }, 12, orvo::timecode::fps25);
    const auto first = ltcSignal (before, fps);
    auto second = ltcSignal (after, fps);

    std::vector<float> signal (first.begin(), first.begin() + static_cast<long> (idle + c.cutAfterFrames * frameLength));
    std::mt19937 random (5);
    std::normal_distribution<float> noise (0.0f, c.noisyGap ? 0.05f : 0.0f);

    for (int i = 0; i < c.gapSamples; ++i)
        signal.push_back (noise (random));

    // Resumed from a frame's start, the signal keeps biphase mark: a transition at the boundary.
    if (c.resumeAtFrames == 0.0 && c.gapSamples == 0 && (second[static_cast<size_t> (idle)] > 0) == (signal.back() > 0))
        std::transform (second.begin(), second.end(), second.begin(), [] (float x) { return -x; });

    signal.insert (signal.end(), second.begin() + static_cast<long> (idle + c.resumeAtFrames * frameLength), second.end());

    decode (signal);

    std::vector<orvo::timecode::Time> expected;

    for (int i = 0; i < static_cast<int> (c.cutAfterFrames); ++i)
        expected.push_back (orvo::timecode::advance (before[(size_t) i], 1, orvo::timecode::fps25));

    for (auto i = static_cast<int> (std::ceil (c.resumeAtFrames)); i < static_cast<int> (after.size()); ++i)
        expected.push_back (orvo::timecode::advance (after[(size_t) i], 1, orvo::timecode::fps25));

    EXPECT_EQ (reported, texts (expected));
}

INSTANTIATE_TEST_SUITE_P (DropoutsAndJumps, LtcDecoderCuts, testing::Values (
    CutCase { "JumpAtAFramesEnd", 10.0, 0, 0.0 },
    CutCase { "JumpInsideAFrame", 10.4, 0, 0.6 },
    CutCase { "JumpInsideAFrameShorterThanAFrame", 10.3, 0, 0.3 },
    CutCase { "JumpInsideAFrameLongerThanAFrame", 10.7, 0, 0.6 },
    CutCase { "TwoMillisecondsOut", 10.4, 96, 0.6 },
    CutCase { "FortyMillisecondsOut", 10.4, 1920, 0.6 },
    CutCase { "OneSecondOut", 10.7, 48000, 0.2 },
    CutCase { "TenSecondsOut", 10.4, 480000, 0.6 },
    CutCase { "OneSecondOutResumingAtAFrame", 10.4, 48000, 0.0 },
    CutCase { "OneSecondOfNoiseResumingAtAFrame", 10.4, 48000, 0.0, true },
    CutCase { "OneSecondOfNoiseResumingInsideAFrame", 10.4, 48000, 0.6, true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (LtcDecoderRateFromFrames, AJumpOntoAFrameZeroIsNotTakenForTheEndOfASecond)
{
    // 01:00:05:23 followed by 00:00:06:00 looks like 24 fps wrapping, but the hours say it is a jump.
    auto sent = consecutiveFrames ({ 1, 0, 5, 0 }, 24, orvo::timecode::fps25);
    const auto afterJump = consecutiveFrames ({ 0, 0, 6, 0 }, 25, orvo::timecode::fps25);
    sent.insert (sent.end(), afterJump.begin(), afterJump.end());

    const auto tally = orvo::test::tallyDecodedFrames (ltcSignal (sent, 25.0), sent, orvo::timecode::fps25);

    EXPECT_EQ (tally.wrong, 0);
    EXPECT_EQ (tally.decoded + tally.late, tally.sent);
}

TEST (LtcDecoderGlitches, AGlitchAnywhereInAFrameNeverPublishesAWrongTime)
{
    // Three samples of inverted polarity (a crackle on the line) break the biphase mark of one frame.
    constexpr size_t frameLength = 1920, glitchedFrameStart = 240 + 20 * frameLength;
    const auto sent = consecutiveFrames (tenHours, 40, orvo::timecode::fps25);
    const auto clean = ltcSignal (sent, 25.0);

    for (size_t offset = 1; offset < frameLength; offset += 7)
    {
        auto signal = clean;

        for (auto i = glitchedFrameStart + offset; i < glitchedFrameStart + offset + 3; ++i)
            signal[i] = -signal[i];

        const auto tally = orvo::test::tallyDecodedFrames (signal, sent, orvo::timecode::fps25);

        EXPECT_EQ (tally.wrong, 0) << "glitch at sample " << offset << " of the frame";
        EXPECT_GE (tally.decoded + tally.late, tally.sent - 2);   // at most the glitched frame and the next
    }
}

//==============================================================================
// Whatever arrives on the input (a wrong channel, a broken interface, random frames that pass the
// sync word), nothing out of range is published, nothing crashes, and LTC that follows decodes.
struct Publication
{
    int time, rate;
};

/** Feeds a signal in chunks of 32 samples, collecting every time the reader publishes. */
std::vector<Publication> publications (orvo::timecode::Reader& reader, const std::vector<float>& signal)
{
    std::vector<Publication> published;

    for (size_t start = 0; start < signal.size(); start += 32)
    {
        const auto before = reader.frameCount.load();
        reader.processLtc (signal.data() + start, static_cast<int> (std::min<size_t> (32, signal.size() - start)));

        if (reader.frameCount.load() != before)
            published.push_back ({ reader.time.load(), reader.rate.load() });
    }

    return published;
}

std::vector<float> randomBytesAsSamples (std::mt19937& random, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);

    for (auto& sample : samples)
    {
        const auto bits = static_cast<uint32_t> (random());
        std::memcpy (&sample, &bits, sizeof (sample));   // NaN, infinities and denormals included
    }

    return samples;
}

std::vector<float> whiteNoise (std::mt19937& random, int numSamples)
{
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> samples ((size_t) numSamples);
    std::generate (samples.begin(), samples.end(), [&] { return uniform (random); });
    return samples;
}

/** LTC frames at 25 fps whose 64 data bits are random: each passes the sync word. */
std::vector<float> randomFrames (std::mt19937& random, int numFrames)
{
    std::vector<int> bits;

    for (int i = 0; i < numFrames; ++i)
    {
        const auto data = (static_cast<uint64_t> (random()) << 32) | random();

        for (int b = 0; b < 64; ++b)
            bits.push_back (static_cast<int> ((data >> b) & 1));

        for (int b = 0; b < 16; ++b)
            bits.push_back ((orvo::timecode::LtcDecoder::syncWord >> b) & 1);
    }

    return orvo::test::throughLine (orvo::test::biphaseMarkWave (bits, orvo::test::ltcBitLength (25.0)), {});
}

struct Garbage
{
    const char* name;
    std::vector<float> (*make) (std::mt19937&);
};

class LtcDecoderGarbage : public testing::TestWithParam<std::tuple<Garbage, unsigned>> {};

TEST_P (LtcDecoderGarbage, PublishesNothingOutOfRangeAndDecodesTheLtcThatFollows)
{
    const auto& [garbage, seed] = GetParam();
    std::mt19937 random (seed);
    orvo::timecode::Reader reader;
    reader.ltc.reset (ltcSampleRate);

    for (const auto& p : publications (reader, garbage.make (random)))
        EXPECT_TRUE (orvo::timecode::isValid (orvo::timecode::unpack (p.time), p.rate))
            << orvo::timecode::toString (orvo::timecode::unpack (p.time)) << " at rate " << p.rate;

    const auto sent = consecutiveFrames (tenHours, 10, orvo::timecode::fps25);
    const auto afterwards = publications (reader, ltcSignal (sent, 25.0));

    ASSERT_FALSE (afterwards.empty());
    EXPECT_GE (afterwards.size(), sent.size() - 1);
    EXPECT_EQ (afterwards.back().time, orvo::timecode::pack (orvo::timecode::advance (sent.back(), 1, orvo::timecode::fps25)));
    EXPECT_EQ (afterwards.back().rate, orvo::timecode::fps25);
}

INSTANTIATE_TEST_SUITE_P (FixedSeeds, LtcDecoderGarbage, testing::Combine (
    testing::Values (Garbage { "RandomBytes", [] (std::mt19937& r) { return randomBytesAsSamples (r, 96000); } },
                     Garbage { "WhiteNoise", [] (std::mt19937& r) { return whiteNoise (r, 96000); } },
                     Garbage { "RandomFrames", [] (std::mt19937& r) { return randomFrames (r, 250); } }),
    testing::Values (1u, 2u, 3u, 4u)),
    [] (const auto& testInfo)
    {
        return std::string (std::get<0> (testInfo.param).name) + "Seed" + std::to_string (std::get<1> (testInfo.param));
    });

//==============================================================================
// The lines a stage gives LTC, each at every rate: nearly every frame is published (at least 95 %
// of those sent), never a wrong time, and the right rate from the first second on.
class LtcDecoderLines : public testing::TestWithParam<std::tuple<orvo::test::LtcCondition, orvo::test::LtcRate>> {};

TEST_P (LtcDecoderLines, PublishNearlyEveryFrameAndNeverAWrongOne)
{
    const auto& [condition, rate] = GetParam();

    const auto tally = orvo::test::tallyCondition (condition, rate);

    std::printf ("%-14s %-8s decoded %3d of %3d, late %d, wrong %d, wrong rate %d\n", condition.name, rate.name,
                 tally.decoded, tally.sent, tally.late, tally.wrong, tally.wrongRate);
    EXPECT_GE (tally.decoded, tally.sent * 95 / 100);
    EXPECT_EQ (tally.wrong, 0);
    // Only until the frame numbers first wrap into the next second is the rate read from the bit rate.
    EXPECT_LE (tally.wrongRate, static_cast<int> (rate.fps));
}

INSTANTIATE_TEST_SUITE_P (Stage, LtcDecoderLines, testing::Combine (
    testing::ValuesIn (orvo::test::stageConditions()),
    testing::ValuesIn (orvo::test::ltcRates())),
    [] (const auto& testInfo)
    {
        std::string name = std::string (std::get<0> (testInfo.param).name) + "_" + std::get<1> (testInfo.param).name;
        std::replace_if (name.begin(), name.end(), [] (char c) { return ! std::isalnum (static_cast<unsigned char> (c)); }, '_');
        return name;
    });
} // namespace
