// Whatever reaches the timecode inputs, through the engine's own entry points: random samples
// mixed with LTC that is damaged in every way into the audio callback, in chunks of any size and
// at any sample rate; random MIDI bytes mixed with damaged MTC through the host's JACK MIDI queue
// and through the framework's parsing of a byte stream. After every callback and every message,
// whatever the reader has published is a valid time at its rate. Short form in every test run;
// ORVO_FUZZ_SCALE runs more cases.

#include "engine/JackMidiInput.h"
#include "support/EngineFixtures.h"
#include "support/Fuzzing.h"
#include "support/LtcSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fuzz = orvo::test::fuzz;
using orvo::test::fuzz::between;

namespace
{
/** Fails when the reader's published time is not valid at its rate. */
void expectValidPublication (const orvo::timecode::Reader& reader, int64_t& seen, const std::string& where)
{
    const auto count = reader.frameCount.load();

    if (count == seen)
        return;

    seen = count;
    const auto time = orvo::timecode::unpack (reader.time.load());
    const auto rate = reader.rate.load();
    EXPECT_TRUE (orvo::timecode::isValid (time, rate)) << orvo::timecode::toString (time) << " at rate " << rate << " " << where;
    EXPECT_NE (reader.lastFrameMs.load(), 0);
}

//==============================================================================
// The pieces of an LTC input: garbage, and LTC damaged in various ways.

std::vector<float> randomBitsAsSamples (fuzz::Random& random, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);

    for (auto& sample : samples)
    {
        const auto bits = static_cast<uint32_t> (random());
        std::memcpy (&sample, &bits, sizeof (sample));   // NaN, infinities and denormals included
    }

    return samples;
}

std::vector<float> noise (fuzz::Random& random, int numSamples)
{
    const auto level = std::uniform_real_distribution<float> (0.0f, 2.0f) (random);
    std::uniform_real_distribution<float> uniform (-level, level);
    std::vector<float> samples ((size_t) numSamples);
    std::generate (samples.begin(), samples.end(), [&] { return uniform (random); });
    return samples;
}

/** A constant or a square wave near the bit rate, which the edge detector reads as bits. */
std::vector<float> tones (fuzz::Random& random, int numSamples)
{
    const auto halfPeriod = between (random, 1, 40);
    const auto level = random() % 4 == 0 ? std::numeric_limits<float>::infinity() : (float) between (random, 0, 100) / 50.0f;
    std::vector<float> samples ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = random() % 8 == 0 ? level : ((i / halfPeriod) % 2 == 0 ? level : -level);

    return samples;
}

/** A time whose fields may lie beyond their range, as BCD digits of a frame can; half of them
    within range, near the ends of the ranges. */
orvo::timecode::Time anyBcdTime (fuzz::Random& random)
{
    if (random() % 2 == 0)
        return { between (random, 0, 39), between (random, 0, 79), between (random, 0, 79), between (random, 0, 39) };

    return { 23 - between (random, 0, 1), 59 - between (random, 0, 1), 59 - between (random, 0, 1), between (random, 21, 29) };
}

/** Frames of LTC: running from a valid time, or of fields out of range, or of random data bits;
    at any of the rates, speeds and lines of a stage, then with bits of the stream flipped. */
std::vector<float> damagedLtc (fuzz::Random& random)
{
    static const std::vector<double> fpsChoices { 24.0, 25.0, 29.97, 30.0 };
    const auto fps = fuzz::pick (random, fpsChoices);
    const auto rate = fps == 24.0 ? orvo::timecode::fps24 : fps == 25.0 ? orvo::timecode::fps25 : orvo::timecode::fps30;
    const auto numFrames = between (random, 1, 60);
    std::vector<orvo::timecode::Time> frames;

    switch (random() % 3)
    {
        case 0:
            frames = orvo::test::consecutiveFrames ({ between (random, 0, 23), between (random, 0, 59), between (random, 0, 59), 0 },
                                                    numFrames, rate);
            break;
        case 1:
            for (int i = 0; i < numFrames; ++i)
                frames.push_back (anyBcdTime (random));
            break;
        default:
            frames.resize ((size_t) numFrames);
            break;
    }

    auto bits = orvo::test::ltcBits (frames, fps == 29.97);

    if (frames.front().hours == 0 && frames.front().minutes == 0 && frames.front().seconds == 0)
        for (size_t i = 0; i < bits.size(); ++i)
            if (i % 80 < 64)
                bits[i] = (int) (random() & 1);   // random data bits behind every sync word

    for (int n = between (random, 0, 8); --n >= 0;)
        bits[(size_t) between (random, 0, (int) bits.size() - 1)] ^= 1;

    orvo::test::LtcLine line;
    line.speed = std::uniform_real_distribution<double> (0.8, 1.25) (random);
    line.amplitude = std::uniform_real_distribution<double> (-1.5, 1.5) (random);
    line.bandLimited = random() % 2 == 0;
    line.dcOffset = std::uniform_real_distribution<double> (-0.5, 0.5) (random);
    line.seed = random();

    if (random() % 2 == 0)
        line.snrDb = std::uniform_real_distribution<double> (0.0, 40.0) (random);

    if (random() % 4 == 0)
        line.clipDriveDb = 20.0;

    return orvo::test::throughLine (orvo::test::biphaseMarkWave (bits, orvo::test::ltcBitLength (fps, line.speed)), line);
}

/** An input of pieces of every kind, one after the other, with glitches on top. */
std::vector<float> ltcInput (fuzz::Random& random)
{
    std::vector<float> input;

    for (int n = between (random, 1, 8); --n >= 0;)
    {
        const auto length = between (random, 1, 24000);
        std::vector<float> piece;

        switch (random() % 5)
        {
            case 0:  piece = randomBitsAsSamples (random, length); break;
            case 1:  piece = noise (random, length); break;
            case 2:  piece = tones (random, length); break;
            default: piece = damagedLtc (random); break;
        }

        input.insert (input.end(), piece.begin(), piece.end());
    }

    for (int n = between (random, 0, 16); --n >= 0;)
        input[(size_t) between (random, 0, (int) input.size() - 1)] = randomBitsAsSamples (random, 1)[0];

    return input;
}
} // namespace

TEST (TimecodeFuzz, LtcIntoTheAudioCallbackNeverPublishesAnOutOfRangeTime)
{
    static const std::vector<double> rates { 48000.0, 44100.0, 96000.0, 192000.0, 22050.0, 8000.0 };
    constexpr int numInputs = 4;
    const auto count = fuzz::cases (200);
    int64_t published = 0;

    for (int n = 1; n <= count; ++n)
    {
        const auto where = "in case " + std::to_string (n);
        auto random = fuzz::caseRandom (n);
        orvo::test::EngineHarness harness (numInputs, 2);
        harness.engine.prepare (random() % 2 == 0 ? orvo::test::ltcSampleRate : fuzz::pick (random, rates), 512);
        auto& reader = harness.engine.getTimecodeReader();
        reader.source = orvo::timecode::Reader::sourceLtc;
        reader.ltcChannel = between (random, 0, numInputs - 1);
        const auto input = ltcInput (random);
        int64_t seen = 0;

        for (size_t start = 0; start < input.size();)
        {
            const auto numSamples = (int) std::min<size_t> ((size_t) between (random, 1, orvo::test::EngineHarness::maxSamples),
                                                            input.size() - start);

            for (int ch = 0; ch < numInputs; ++ch)
                harness.inputs.copyFrom (ch, 0, input.data() + start, numSamples);

            harness.process (numSamples);
            expectValidPublication (reader, seen, where);
            start += (size_t) numSamples;

            if (testing::Test::HasFailure())
                return;
        }

        published += seen;
    }

    std::printf ("LTC: %d cases, %lld frames published\n", count, (long long) published);
}

//==============================================================================
namespace
{
/** A quarter-frame cycle of a time, in order or not, with a rate that may be any of four. */
void appendQuarterFrames (fuzz::Random& random, std::vector<juce::uint8>& bytes)
{
    const auto t = anyBcdTime (random);
    const auto rate = between (random, 0, 3);
    const int values[] { t.frames & 0x0f, t.frames >> 4, t.seconds & 0x0f, t.seconds >> 4,
                         t.minutes & 0x0f, t.minutes >> 4, t.hours & 0x0f, (t.hours >> 4) | (rate << 1) };
    const auto backwards = random() % 4 == 0;

    for (int i = 0; i < 8; ++i)
    {
        const auto piece = backwards ? 7 - i : i;
        bytes.push_back (0xf1);
        bytes.push_back ((juce::uint8) ((piece << 4) | (values[piece] & 0x0f)));
    }
}

/** A full-frame message whose fields and rate may be anything. */
void appendFullFrame (fuzz::Random& random, std::vector<juce::uint8>& bytes)
{
    const auto t = anyBcdTime (random);
    const juce::uint8 message[] { 0xf0, 0x7f, (juce::uint8) (random() & 0x7f), 0x01, 0x01,
                                  (juce::uint8) ((between (random, 0, 3) << 5) | (t.hours & 0x1f)), (juce::uint8) t.minutes,
                                  (juce::uint8) t.seconds, (juce::uint8) t.frames, 0xf7 };
    bytes.insert (bytes.end(), std::begin (message), std::end (message));
}

/** MIDI as a broken cable or a confused device sends it: random bytes among MTC messages, some
    of them with bytes flipped. */
std::vector<juce::uint8> midiStream (fuzz::Random& random)
{
    std::vector<juce::uint8> bytes;

    for (int n = between (random, 1, 200); --n >= 0;)
    {
        const auto start = bytes.size();

        switch (random() % 4)
        {
            case 0:  appendQuarterFrames (random, bytes); break;
            case 1:  appendFullFrame (random, bytes); break;
            default:
                for (int i = between (random, 1, 300); --i >= 0;)
                    bytes.push_back ((juce::uint8) random());
                break;
        }

        if (random() % 3 == 0)
            bytes[(size_t) between (random, (int) start, (int) bytes.size() - 1)] = (juce::uint8) random();
    }

    return bytes;
}

/** The stream cut into events of any length up to beyond the queue's limit, as JACK delivers them. */
std::vector<std::vector<juce::uint8>> jackEvents (fuzz::Random& random, const std::vector<juce::uint8>& stream)
{
    std::vector<std::vector<juce::uint8>> events;

    for (size_t at = 0; at < stream.size();)
    {
        const auto length = std::min ((size_t) between (random, 1, orvo::MidiEventQueue::maxEventBytes + 44), stream.size() - at);
        events.emplace_back (stream.begin() + (long) at, stream.begin() + (long) (at + length));
        at += length;
    }

    return events;
}
} // namespace

TEST (TimecodeFuzz, MidiIntoTheEngineNeverPublishesAnOutOfRangeTime)
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownPlugins;
    RackEngine engine { formats, knownPlugins };
    engine.setProgramChangeRecall (false);
    engine.getTimecodeReader().source = orvo::timecode::Reader::sourceMtc;
    const auto count = fuzz::cases (2000);
    int64_t seen = 0;

    for (int n = 1; n <= count; ++n)
    {
        const auto where = "in case " + std::to_string (n);
        auto random = fuzz::caseRandom (n);
        const auto stream = midiStream (random);

        if (n % 2 == 0)
        {
            // The host's JACK MIDI port: events as they come, through its queue.
            orvo::MidiEventQueue queue;
            juce::MidiMessage message;

            for (const auto& event : jackEvents (random, stream))
            {
                queue.push (event.data(), event.size());

                while (queue.pop (message))
                {
                    engine.handleIncomingMidiMessage (nullptr, message);
                    expectValidPublication (engine.getTimecodeReader(), seen, where);
                }
            }
        }
        else
        {
            // The framework's MIDI inputs: a byte stream parsed with running status, as its
            // input's parser does it: a data byte without a running status and an end of
            // exclusive outside one are dropped, and only a channel message leaves a status.
            juce::uint8 lastStatus = 0;

            for (int at = 0; at < (int) stream.size();)
            {
                const auto byte = stream[(size_t) at];

                if ((byte < 0x80 && lastStatus == 0) || byte == 0xf7)
                {
                    lastStatus = byte == 0xf7 ? (juce::uint8) 0 : lastStatus;
                    ++at;
                    continue;
                }

                int used = 0;
                const juce::MidiMessage message (stream.data() + at, (int) stream.size() - at, used, lastStatus, 0.0, false);
                const auto status = message.getRawDataSize() > 0 ? message.getRawData()[0] : 0;
                lastStatus = status >= 0x80 && status < 0xf0 ? (juce::uint8) status : (juce::uint8) 0;

                if (message.getRawDataSize() > 0)
                    engine.handleIncomingMidiMessage (nullptr, message);

                expectValidPublication (engine.getTimecodeReader(), seen, where);
                at += juce::jmax (1, used);
            }
        }

        if (testing::Test::HasFailure())
            return;
    }

    std::printf ("MTC: %d cases, %lld times published\n", count, (long long) seen);
}
