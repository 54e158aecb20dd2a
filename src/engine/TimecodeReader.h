#pragma once

#include "Timecode.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>

namespace orvo::timecode
{

/** The steady clock in milliseconds, truncated to 32 bits: the clock of Reader::lastFrameMs.
    Only differences taken as unsigned 32-bit numbers are meaningful. Any thread. */
uint32_t steadyClockMs() noexcept;

/** Collects biphase-mark bits into 80-bit LTC frames and reports each frame.
    Audio thread only; no locks, no allocation. */
struct LtcDecoder
{
    double sampleRate = 48000.0;
    double bitPeriod = 24.0;
    double envelope = 0.0;
    double decay = 0.9995;
    bool level = false;
    bool halfBit = false;
    int64_t sinceEdge = 0;
    uint64_t bits = 0;
    uint16_t sync = 0;
    int bitCount = 0;           // bits since the last sync word or break in the bit stream, up to 81
    bool syncSinceBreak = false;    // a sync word came since the last dropout or biphase violation
    int countSeen = 0;          // frames per second read from the frame numbers wrapping to 0; 0 = not yet
    int highestFrame = -1;      // the highest frame number read since the signal was found
    int previousFrame = -1;     // the last frame read, packed; -1 = none since the signal was found

    /** Clears the edge, bit and frame-count state for a new sample rate (not the decay). */
    void reset (double newSampleRate);

    /** Follows the input level (samples beyond full scale count as full scale, NaN as silence)
        and returns the samples since the previous accepted edge when this sample crosses the
        hysteresis threshold, or 0 when there is no edge. */
    int64_t edgeInterval (double sample) noexcept;

    /** Turns the interval between two edges into a biphase-mark bit and tracks the bit period.
        Returns noBit while half a bit is pending or after a dropout. A dropout, and a lone half
        bit, break the bit stream: no frame is pieced together from bits of both sides. A dropout
        also forgets the frame count, so that a source of another rate is read afresh. */
    int bitForInterval (int64_t interval) noexcept;

    /** Shifts one bit into the 80-bit register and, when the sync word completes a whole frame
        (80 bits after the previous sync word, or at least 80 unbroken bits when there was none)
        whose fields are in range for its rate, calls
        onFrame (Time, Rate) with the time of the frame now starting. */
    template <typename OnFrame>
    void push (int bit, OnFrame&& onFrame)
    {
        shiftIn (bit);

        if (sync != syncWord)
            return;

        if (! endsWholeFrame())
            return;

        const auto decoded = decodedTime();

        if (! isValid (decoded))
            return;

        learnFrameCount (decoded);
        const auto rate = estimatedRate();

        if (! isValid (decoded, rate))
            return;

        // The frame is complete only as its last bit arrives, so the next one is already running;
        // but while the count of frames per second is a guess, a frame that may be the last of its
        // second is reported as read rather than advanced into a guessed next second.
        onFrame (advance (decoded, nextFrameIsCertain (decoded) ? 1 : 0, rate), rate);
    }

    static constexpr int noBit = -1;
    static constexpr int bitsPerFrame = 80;
    static constexpr uint16_t syncWord = 0xbffc;

private:
    void breakBitStream() noexcept;
    bool endsWholeFrame() noexcept;
    void shiftIn (int bit) noexcept;
    Time decodedTime() const noexcept;
    void learnFrameCount (const Time& decoded) noexcept;
    void forgetFrameCount() noexcept;
    bool nextFrameIsCertain (const Time& decoded) const noexcept;
    Rate estimatedRate() const noexcept;
    int bcdField (int unitsBit, int tensBit, int tensWidth) const noexcept;
};

/** Timecode runs while its last frame is younger than this. */
inline constexpr uint32_t runningWithinMs = 250;

/** Once its last frame is this old, timecode that stopped counts as no signal. */
inline constexpr uint32_t noSignalAfterMs = 3000;

/** What the incoming timecode does: frames arrive, the last one came less than 3 s ago,
    or none came for longer (or ever). */
enum class Status { running, stopped, noSignal };

/** The engine's timecode state: the chosen source, the LTC decoder, the MTC assembly,
    and the current time published through atomics for the message thread. */
struct Reader
{
    enum Source { sourceOff = 0, sourceMtc = 1, sourceLtc = 2 };

    /** The status at a moment of the steady clock (steadyClockMs()), as the display, the
        chase and remote feedback tell running from stopped. Any thread. */
    Status statusAt (uint32_t nowMs) const noexcept;

    std::atomic<int> source { sourceOff };
    std::atomic<int> ltcChannel { 0 };
    std::atomic<int> time { 0 };          // hours << 24 | minutes << 16 | seconds << 8 | frames
    std::atomic<int> rate { 1 };
    std::atomic<int> lastFrameMs { 0 };   // steady clock, ms; 0 = no frame yet
    std::atomic<int64_t> frameCount { 0 };
    LtcDecoder ltc;
    int quarterFrames[8] {};
    int quarterFrameMask = 0;

    /** Feeds raw input samples to the LTC decoder, publishing every frame it reports.
        Audio thread only; no locks, no allocation. */
    void processLtc (const float* samples, int numSamples);

    /** Publishes a received time as the current one, stamped with the steady clock; a time or
        rate out of range (see isValid (Time, int)) is dropped, so nothing out of range is ever published.
        Called by the thread of the active source: the audio thread for LTC, the MIDI thread for MTC. */
    void publish (const Time&, int newRate) noexcept;
};

} // namespace orvo::timecode
