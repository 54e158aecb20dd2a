#include "TimecodeReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvo::timecode
{
namespace
{
    constexpr double thresholdFactor = 0.15;       // hysteresis, relative to the envelope
    constexpr double minimumEnvelope = 0.0001;     // weaker signals are treated as noise
    constexpr double dropoutFactor = 2.6;          // a longer interval is a dropout, not a bit
    constexpr double halfBitBoundary = 0.75;       // shorter intervals are half bits
    constexpr double periodTrackingWeight = 0.05;
    constexpr double maxBitsPerSecond = 2560.0;    // 32 frames per second
    constexpr double minBitsPerSecond = 1760.0;    // 22 frames per second
    constexpr int dropFrameFlagBit = 10;
} // namespace

uint32_t steadyClockMs() noexcept
{
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t> (std::chrono::duration_cast<std::chrono::milliseconds> (sinceEpoch).count());
}

//==============================================================================
void LtcDecoder::reset (double newSampleRate)
{
    sampleRate = newSampleRate;
    bitPeriod = newSampleRate / 2000.0;
    envelope = 0.0;
    level = halfBit = false;
    sinceEdge = 0;
    bits = 0;
    sync = 0;
    breakBitStream();
    forgetFrameCount();
}

int64_t LtcDecoder::edgeInterval (double input) noexcept
{
    // Full scale at most, and NaN as silence: one infinite sample from a broken input would
    // otherwise hold the envelope, and the threshold, at infinity for good.
    const auto sample = std::isnan (input) ? 0.0 : juce::jlimit (-1.0, 1.0, input);
    envelope = std::max (envelope * decay, std::abs (sample));
    const auto threshold = thresholdFactor * envelope;
    ++sinceEdge;

    const auto crossed = level ? sample < -threshold : sample > threshold;

    if (! crossed)
        return 0;

    level = ! level;

    if (envelope < minimumEnvelope)
        return 0;

    const auto interval = sinceEdge;
    sinceEdge = 0;
    return interval;
}

int LtcDecoder::bitForInterval (int64_t interval) noexcept
{
    const auto length = static_cast<double> (interval);

    if (length > dropoutFactor * bitPeriod)
    {
        halfBit = false;
        breakBitStream();
        forgetFrameCount();
        return noBit;
    }

    // Biphase mark: a 1 has a second transition in its middle, a 0 has none.
    const auto isHalfBit = length < halfBitBoundary * bitPeriod;
    const auto periodEstimate = isHalfBit ? 2.0 * length : length;
    bitPeriod = juce::jlimit (sampleRate / maxBitsPerSecond, sampleRate / minBitsPerSecond,
                              bitPeriod + (periodEstimate - bitPeriod) * periodTrackingWeight);

    if (! isHalfBit)
    {
        // A lone half bit before a whole one breaks biphase mark: a splice, a glitch or noise.
        if (halfBit)
            breakBitStream();

        halfBit = false;
        return 0;
    }

    halfBit = ! halfBit;
    return halfBit ? noBit : 1;
}

void LtcDecoder::breakBitStream() noexcept
{
    bitCount = 0;
    syncSinceBreak = false;
}

bool LtcDecoder::endsWholeFrame() noexcept
{
    // Once a sync word has been seen since the break, the next comes exactly 80 bits later; a sync
    // word at another count ends a frame spliced from two places of the tape.
    const auto whole = bitCount == bitsPerFrame || (! syncSinceBreak && bitCount > bitsPerFrame);
    bitCount = 0;
    syncSinceBreak = true;
    return whole;
}

void LtcDecoder::shiftIn (int bit) noexcept
{
    // Bits arrive in transmission order, so after 80 of them register bit k holds frame bit k.
    bits = (bits >> 1) | (static_cast<uint64_t> (sync & 1u) << 63);
    sync = static_cast<uint16_t> ((sync >> 1) | ((bit & 1) << 15));

    if (bitCount <= bitsPerFrame)
        ++bitCount;
}

int LtcDecoder::bcdField (int unitsBit, int tensBit, int tensWidth) const noexcept
{
    const auto units = static_cast<int> ((bits >> unitsBit) & 0xf);
    const auto tens = static_cast<int> ((bits >> tensBit) & ((1u << tensWidth) - 1));
    return units + 10 * tens;
}

Time LtcDecoder::decodedTime() const noexcept
{
    return { bcdField (48, 56, 2), bcdField (32, 40, 3), bcdField (16, 24, 3), bcdField (0, 8, 2) };
}

void LtcDecoder::learnFrameCount (const Time& decoded) noexcept
{
    // Frame numbers that wrap from n - 1 to 0 into the next second tell the count exactly, where
    // the bit rate cannot: a tape 4 % slow makes 25 fps look like 24.
    const auto previous = unpack (previousFrame);
    const auto count = previous.frames + 1;
    const auto wrapped = previousFrame >= 0 && decoded.frames == 0 && (count == 24 || count == 25 || count == 30)
                      && pack (advance (previous, 1, count == 24 ? fps24 : count == 25 ? fps25 : fps30)) == pack (decoded);

    if (wrapped)
        countSeen = count;
    else if (countSeen != 0 && decoded.frames >= countSeen)
        countSeen = 0;   // a number beyond the count: the source changed, read it afresh

    highestFrame = std::max (highestFrame, decoded.frames);
    previousFrame = pack (decoded);
}

void LtcDecoder::forgetFrameCount() noexcept
{
    countSeen = 0;
    highestFrame = previousFrame = -1;
}

bool LtcDecoder::nextFrameIsCertain (const Time& decoded) const noexcept
{
    // Frames 23 and 24 may end their second at 24 and 25 fps, or not at 25 and 30 fps.
    return countSeen != 0 || decoded.frames < 23 || decoded.frames > 24;
}

Rate LtcDecoder::estimatedRate() const noexcept
{
    const auto fps = sampleRate / (bitPeriod * bitsPerFrame);
    const auto count = countSeen != 0 ? countSeen
                     : highestFrame >= 25 || fps >= 27.5 ? 30
                     : highestFrame >= 24 || fps >= 24.5 ? 25
                     : 24;

    if (count == 24)
        return fps24;

    if (count == 25)
        return fps25;

    return ((bits >> dropFrameFlagBit) & 1) != 0 ? fps2997Drop : fps30;
}

//==============================================================================
Status Reader::statusAt (uint32_t nowMs) const noexcept
{
    const auto lastFrame = static_cast<uint32_t> (lastFrameMs.load());

    if (lastFrame == 0)
        return Status::noSignal;

    // Unsigned, so that the difference stays right when the 32-bit clock wraps.
    const auto age = nowMs - lastFrame;

    if (age < runningWithinMs)
        return Status::running;

    return frameCount.load() != 0 && age < noSignalAfterMs ? Status::stopped : Status::noSignal;
}

void Reader::processLtc (const float* samples, int numSamples)
{
    const auto publishFrame = [this] (const Time& t, Rate frameRate) { publish (t, frameRate); };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto interval = ltc.edgeInterval (static_cast<double> (samples[i]));

        if (interval == 0)
            continue;

        const auto bit = ltc.bitForInterval (interval);

        if (bit != LtcDecoder::noBit)
            ltc.push (bit, publishFrame);
    }
}

void Reader::publish (const Time& t, int newRate) noexcept
{
    if (! isValid (t, newRate))
        return;

    time.store (pack (t));
    rate.store (newRate);
    lastFrameMs.store (static_cast<int> (steadyClockMs()));
    ++frameCount;
}

} // namespace orvo::timecode
