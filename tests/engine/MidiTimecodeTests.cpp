/*
 * Feeds raw MIDI messages to an engine and reads back what its time code reader publishes. A
 * full-frame message carries a whole time, which is published as sent; quarter frames bring the
 * time in eight pieces, which the reader collects, marks in quarterFrameMask and publishes two
 * frames on once piece 7 completes the set. The tests use frameCount to tell whether anything was
 * published, since it stays 0 until then. Out-of-range, truncated, foreign and random messages
 * must publish nothing, or at least nothing invalid.
 */
#include <engine/JackMidiInput.h>
#include <engine/RackEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

namespace
{
/** An engine whose reader takes MIDI Time Code, fed messages as the MIDI thread would. */
class MidiTimecode : public testing::Test
{
protected:
    MidiTimecode()
    {
        // Has to be set before the first message: with the source off or on LTC the reader
        // collects nothing.
        engine.getTimecodeReader().source = orvo::timecode::Reader::sourceMtc;
    }

    void send (const juce::MidiMessage& message)
    {
        // The tests look at the reader as soon as this returns, so they rely on the message being
        // handled within the call.
        engine.handleIncomingMidiMessage (nullptr, message);
    }

    void sendBytes (std::initializer_list<juce::uint8> bytes)
    {
        send (juce::MidiMessage (bytes.begin(), static_cast<int> (bytes.size())));
    }

    /** Sends the quarter-frame pieces of a time in the given order. */
    void sendQuarterFrames (const orvo::timecode::Time& t, int rate, std::initializer_list<int> pieces = { 0, 1, 2, 3, 4, 5, 6, 7 })
    {
        // Each field is split into its low and high four bits, low first; the last value also
        // carries the rate above the top bit of the hours. 23:59:59:29 at rate 3 gives 13, 1, 11,
        // 3, 11, 3, 7 and 1 | 6 = 7.
        const int values[] { t.frames & 0x0f, t.frames >> 4, t.seconds & 0x0f, t.seconds >> 4,
                             t.minutes & 0x0f, t.minutes >> 4, t.hours & 0x0f, (t.hours >> 4) | (rate << 1) };

        for (auto piece : pieces)
            send (juce::MidiMessage::quarterFrame (piece, values[piece]));
    }

    std::string publishedTime() const
    {
        // The time is loaded once, as one packed value, so the four fields belong to the same
        // frame.
        return orvo::timecode::toString (orvo::timecode::unpack (engine.getTimecodeReader().time.load()));
    }

    // The format manager and the plug-in list are declared ahead of the engine built from them, so
    // they are also destroyed after it.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownPlugins;
    RackEngine engine { formats, knownPlugins };
};

TEST_F (MidiTimecode, FullFramePublishesItsTimeAndRate)
{
    // 0x61 is 3 << 5 | 1, so rate 3 and hour 1; minutes, seconds and frames follow as plain bytes.
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 });

    EXPECT_EQ (publishedTime(), "01:02:03:04");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps30);
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 1);
    EXPECT_NE (engine.getTimecodeReader().lastFrameMs.load(), 0);
}

/** A full-frame message with one field out of range, given as its hour byte (rate << 5 | hours)
    and the minutes, seconds and frames bytes. */
struct BadFullFrame
{
    // The hours have five bits, so the field can also hold 24 to 31, which no clock shows.
    juce::uint8 rateAndHours, minutes, seconds, frames;
};

class MidiTimecodeBadFullFrames : public MidiTimecode,
                                  public testing::WithParamInterface<BadFullFrame> {};

TEST_P (MidiTimecodeBadFullFrames, PublishNothing)
{
    const auto& c = GetParam();

    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, c.rateAndHours, c.minutes, c.seconds, c.frames, 0xf7 });

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
    EXPECT_EQ (engine.getTimecodeReader().time.load(), 0);
    EXPECT_EQ (engine.getTimecodeReader().lastFrameMs.load(), 0);
}

// The bytes with the high bit set would look valid if that bit were merely masked off: 0x82 would
// become minute 2 and 0x9d frame 29. They prove that such bytes are refused, not trimmed.
INSTANTIATE_TEST_SUITE_P (FieldsOutOfRange, MidiTimecodeBadFullFrames, testing::Values (
    BadFullFrame { 0x38, 0, 0, 0 },      // 30 fps, hours 24
    BadFullFrame { 0x3f, 0, 0, 0 },      // 30 fps, hours 31
    BadFullFrame { 0x61, 60, 0, 0 },
    BadFullFrame { 0x61, 0x7f, 0, 0 },
    BadFullFrame { 0x61, 0, 60, 0 },
    BadFullFrame { 0x61, 0, 0, 30 },
    BadFullFrame { 0x01, 0, 0, 24 },     // 24 fps counts 0..23
    BadFullFrame { 0x21, 0, 0, 25 },     // 25 fps counts 0..24
    BadFullFrame { 0x81, 0, 0, 0 },      // high bit set: rate 4
    BadFullFrame { 0x61, 0x82, 0, 0 },
    BadFullFrame { 0x61, 0, 0, 0x9d }));

TEST_F (MidiTimecode, FullFrameAtTheLastFrameOfItsRateIsPublished)
{
    // 0x17 is rate 0 and hour 23. Frame 23 is the last one at 24 fps, and a full frame gets no
    // two-frame correction, so the time must not wrap.
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x17, 59, 59, 23, 0xf7 });

    EXPECT_EQ (publishedTime(), "23:59:59:23");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps24);
}

TEST_F (MidiTimecode, OtherSystemExclusiveIsIgnored)
{
    // The messages differ from a full frame in one respect each: the second sub-ID, the 0x7e in
    // place of 0x7f, and a body that ends after the hour byte.
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x02, 0x61, 0x02, 0x03, 0x04, 0xf7 });
    sendBytes ({ 0xf0, 0x7e, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 });
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0xf7 });

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
}

TEST_F (MidiTimecode, QuarterFramesPublishTheAssembledTimeTwoFramesOn)
{
    // Seven of the eight pieces must not publish anything yet.
    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);

    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25, { 7 });

    // Eight quarter frames last two frames, so the time that piece 0 began to describe is two
    // frames old when piece 7 arrives.
    EXPECT_EQ (publishedTime(), "10:00:00:02");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps25);
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 1);
    EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0);
}

TEST_F (MidiTimecode, QuarterFramesWrapPastMidnight)
{
    // Adding two frames to the last frame of the day carries through every field: 29 + 2 is 31,
    // one past the 30 frames of a second, hence frame 1.
    sendQuarterFrames ({ 23, 59, 59, 29 }, orvo::timecode::fps30);

    EXPECT_EQ (publishedTime(), "00:00:00:01");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps30);
}

TEST_F (MidiTimecode, AssemblesOnlyWhenPieceSevenCompletesTheSet)
{
    // In reverse order the set is full when piece 0 arrives, yet that must not publish; the next
    // piece 7 does, giving frame 4 + 2 = 6.
    sendQuarterFrames ({ 1, 2, 3, 4 }, orvo::timecode::fps24, { 7, 6, 5, 4, 3, 2, 1, 0 });
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);

    sendQuarterFrames ({ 1, 2, 3, 4 }, orvo::timecode::fps24, { 7 });

    EXPECT_EQ (publishedTime(), "01:02:03:06");
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 1);
}

TEST_F (MidiTimecode, OutOfRangeAssemblyIsDropped)
{
    sendQuarterFrames ({ 10, 0, 0, 30 }, orvo::timecode::fps30);

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
    // A rejected set must be cleared too, or the next piece 7 alone would complete it again with
    // old pieces.
    EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0);

    // The pieces start again from nothing: a lone piece 7 assembles nothing.
    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps30, { 7 });
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
}

TEST_F (MidiTimecode, QuarterFramesBeyondTheRatesFrameCountAreDropped)
{
    sendQuarterFrames ({ 10, 0, 0, 24 }, orvo::timecode::fps24);
    sendQuarterFrames ({ 10, 0, 0, 25 }, orvo::timecode::fps25);

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);

    // The last valid frame is accepted and the two added frames carry into the seconds: 23 + 2 =
    // 25, which is second 1, frame 1.
    sendQuarterFrames ({ 10, 0, 0, 23 }, orvo::timecode::fps24);

    EXPECT_EQ (publishedTime(), "10:00:01:01");
}

TEST_F (MidiTimecode, QuarterFramesWithTheHighBitSetAreIgnored)
{
    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25, { 0, 1, 2, 3, 4, 5, 6 });

    // Without their high bit 0xf7 and 0xff would count as piece 7 and complete the waiting set.
    for (juce::uint8 data : { 0x80, 0xf7, 0xff })
        sendBytes ({ 0xf1, data });

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
    // Bits 0 to 6 are still marked. The frame count alone would not show a piece 7 that was
    // accepted and then dropped as out of range.
    EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0x7f);
}

TEST_F (MidiTimecode, TruncatedFullFramesPublishNothing)
{
    const juce::uint8 fullFrame[] { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 };

    // Size 9 is the closest miss: all the time fields are there and only the closing 0xf7 is
    // absent.
    for (int size = 1; size < 10; ++size)
        send (juce::MidiMessage (fullFrame, size));

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
}

/** Random MIDI bytes, as a broken cable or a confused device sends them: messages of 1 to 16 bytes,
    half of them starting as MTC (quarter frame or full-frame SysEx) so that the time paths see
    garbage. After every message, whatever was published is in range for its rate. */
class MidiTimecodeGarbage : public MidiTimecode,
                            public testing::WithParamInterface<unsigned> {};

TEST_P (MidiTimecodeGarbage, PublishesNothingOutOfRange)
{
    engine.setProgramChangeRecall (false);
    orvo::MidiEventQueue queue;
    // The generator's sequence is fixed by its seed, so a failure reported for message i comes
    // back on the next run.
    std::mt19937 random (GetParam());
    const auto byte = [&] { return static_cast<juce::uint8> (random() & 0xff); };

    for (int i = 0; i < 20000; ++i)
    {
        std::vector<juce::uint8> bytes (1 + random() % 16);
        std::generate (bytes.begin(), bytes.end(), byte);

        if (random() % 2 == 0)
            bytes[0] = random() % 2 == 0 ? 0xf1 : 0xf0;

        // A quarter frame is two bytes long. Resizing also lengthens a single byte, to 0xf1 0x00.
        if (bytes[0] == 0xf1)
            bytes.resize (2);

        // Random bytes would match these three header values about once in 16.7 million messages,
        // so half of the long enough SysEx messages get them written in. Byte 2 stays random.
        if (bytes[0] == 0xf0 && bytes.size() > 4 && random() % 2 == 0)
        {
            bytes[1] = 0x7f;
            bytes[3] = bytes[4] = 0x01;
        }

        // Only what an input delivers: whole messages (the JACK input drops the rest).
        juce::MidiMessage message;

        if (queue.push (bytes.data(), bytes.size()) && queue.pop (message))
            send (message);

        const auto& reader = engine.getTimecodeReader();

        // Before the first publication there is no time to judge.
        if (reader.frameCount.load() != 0)
        {
            ASSERT_TRUE (orvo::timecode::isValid (orvo::timecode::unpack (reader.time.load()), reader.rate.load()))
                << publishedTime() << " at rate " << reader.rate.load() << " after message " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (FixedSeeds, MidiTimecodeGarbage, testing::Values (1u, 2u, 3u, 4u));

TEST_F (MidiTimecode, IgnoredWhenTheSourceIsNotMtc)
{
    // Both rounds use the same engine, and the zero mask shows that the pieces were not even
    // collected for later.
    for (auto source : { orvo::timecode::Reader::sourceOff, orvo::timecode::Reader::sourceLtc })
    {
        engine.getTimecodeReader().source = source;

        sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 });
        sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25);

        EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
        EXPECT_EQ (engine.getTimecodeReader().time.load(), 0);
        EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0);
    }
}
} // namespace
