#include <engine/TimecodeReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int idleSamples = 240;   // the line before the first transition, long enough to read as a dropout

uint64_t bcdField (int value, int unitsBit, int tensBit)
{
    return (static_cast<uint64_t> (value % 10) << unitsBit) | (static_cast<uint64_t> (value / 10) << tensBit);
}

/** The 80 bits of one LTC frame in transmission order: 64 data bits, then the sync word. */
std::vector<int> frameBits (const orvo::timecode::Time& t, bool dropFrameFlag)
{
    const auto data = bcdField (t.frames, 0, 8) | bcdField (t.seconds, 16, 24)
                    | bcdField (t.minutes, 32, 40) | bcdField (t.hours, 48, 56)
                    | (static_cast<uint64_t> (dropFrameFlag) << 10);
    std::vector<int> bits;

    for (int i = 0; i < 64; ++i)
        bits.push_back (static_cast<int> ((data >> i) & 1));

    for (int i = 0; i < 16; ++i)
        bits.push_back ((orvo::timecode::LtcDecoder::syncWord >> i) & 1);

    return bits;
}

/** A biphase-mark LTC signal of these frames after a short idle level: a transition at the start of
    every bit and another in the middle of a 1, then a closing transition that ends the last bit. */
std::vector<float> ltcSignal (const std::vector<orvo::timecode::Time>& frames, double fps, float amplitude,
                              bool dropFrameFlag = false)
{
    const auto bitLength = sampleRate / (fps * 80.0);
    std::vector<double> transitions;
    double start = 0.0;

    for (const auto& frame : frames)
    {
        for (auto bit : frameBits (frame, dropFrameFlag))
        {
            transitions.push_back (start);

            if (bit == 1)
                transitions.push_back (start + bitLength / 2.0);

            start += bitLength;
        }
    }

    transitions.push_back (start);

    std::vector<float> samples (idleSamples, -amplitude);
    size_t passed = 0;

    for (int i = 0; i < static_cast<int> (start + 2.0 * bitLength); ++i)
    {
        while (passed < transitions.size() && transitions[passed] <= i)
            ++passed;

        samples.push_back (passed % 2 == 1 ? amplitude : -amplitude);
    }

    return samples;
}

/** Consecutive frame times from a start, carrying frames into seconds and seconds into minutes. */
std::vector<orvo::timecode::Time> consecutiveFrames (orvo::timecode::Time t, int count, int fps)
{
    std::vector<orvo::timecode::Time> frames;

    for (int i = 0; i < count; ++i)
    {
        frames.push_back (t);

        if (++t.frames == fps)
        {
            t.frames = 0;

            if (++t.seconds == 60)
            {
                t.seconds = 0;
                ++t.minutes;
            }
        }
    }

    return frames;
}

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
        reader.ltc.reset (sampleRate);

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

TEST_P (LtcDecoderRates, ReportsEveryFrameOneFrameLateWithItsRate)
{
    const auto& c = GetParam();
    const auto fps = static_cast<int> (c.fps);
    const auto sent = consecutiveFrames (tenHours, fps, fps);
    const auto following = consecutiveFrames (sent[1], fps, fps);

    decode (ltcSignal (sent, c.fps, 0.5f, c.dropFrameFlag));

    // One second of signal: a report per frame, each with the time of the frame that follows it.
    EXPECT_EQ (reported, texts (following));
    EXPECT_EQ (rates, std::vector<int> (rates.size(), c.expectedRate));
    EXPECT_NEAR (reader.ltc.bitPeriod, c.expectedBitPeriod, 0.2);
    EXPECT_EQ (reader.frameCount.load(), fps);
    EXPECT_NE (reader.lastFrameMs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (LtcAt48kHz, LtcDecoderRates, testing::Values (
    RateCase { 25.0, false, orvo::timecode::fps25, 24.0 },
    RateCase { 30.0, true, orvo::timecode::fps2997Drop, 20.0 },
    RateCase { 30.0, false, orvo::timecode::fps30, 20.0 },
    RateCase { 24.0, false, orvo::timecode::fps24, 25.0 }));

TEST_F (LtcDecoderTest, InvertedPolarityDecodesIdentically)
{
    const auto frames = consecutiveFrames (tenHours, 10, 25);

    decode (ltcSignal (frames, 25.0, 0.5f));
    const auto upright = reported;
    reported.clear();
    decode (ltcSignal (frames, 25.0, -0.5f));

    EXPECT_EQ (upright.size(), frames.size());
    EXPECT_EQ (reported, upright);
}

TEST_F (LtcDecoderTest, StillDecodesSixtyDecibelsDown)
{
    const auto frames = consecutiveFrames (tenHours, 10, 25);

    decode (ltcSignal (frames, 25.0, 0.001f));

    EXPECT_EQ (reported.size(), frames.size());
}

TEST_F (LtcDecoderTest, IgnoresSignalsMoreThanEightyDecibelsDown)
{
    decode (ltcSignal (consecutiveFrames (tenHours, 10, 25), 25.0, 0.00005f));

    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (reader.frameCount.load(), 0);
    EXPECT_EQ (reader.lastFrameMs.load(), 0);
}

TEST_F (LtcDecoderTest, RejectsAFrameWithHoursOutOfRangeAndReportsTheNextGoodOne)
{
    decode (ltcSignal ({ { 10, 0, 0, 0 }, { 25, 0, 0, 1 }, { 10, 0, 0, 2 } }, 25.0, 0.5f));

    EXPECT_EQ (reported, (std::vector<std::string> { "10:00:00:01", "10:00:00:03" }));
}

TEST_F (LtcDecoderTest, BackwardsSignalProducesNoFrames)
{
    auto signal = ltcSignal (consecutiveFrames (tenHours, 25, 25), 25.0, 0.5f);
    std::reverse (signal.begin(), signal.end());

    decode (signal);

    EXPECT_TRUE (reported.empty());
}
} // namespace
