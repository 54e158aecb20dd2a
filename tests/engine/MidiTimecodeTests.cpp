#include <engine/RackEngine.h>

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
/** An engine whose reader takes MIDI Time Code, fed messages as the MIDI thread would. */
class MidiTimecode : public testing::Test
{
protected:
    MidiTimecode()
    {
        engine.getTimecodeReader().source = orvo::timecode::Reader::sourceMtc;
    }

    void send (const juce::MidiMessage& message)
    {
        engine.handleIncomingMidiMessage (nullptr, message);
    }

    void sendBytes (std::initializer_list<juce::uint8> bytes)
    {
        send (juce::MidiMessage (bytes.begin(), static_cast<int> (bytes.size())));
    }

    /** Sends the quarter-frame pieces of a time in the given order. */
    void sendQuarterFrames (const orvo::timecode::Time& t, int rate, std::initializer_list<int> pieces = { 0, 1, 2, 3, 4, 5, 6, 7 })
    {
        const int values[] { t.frames & 0x0f, t.frames >> 4, t.seconds & 0x0f, t.seconds >> 4,
                             t.minutes & 0x0f, t.minutes >> 4, t.hours & 0x0f, (t.hours >> 4) | (rate << 1) };

        for (auto piece : pieces)
            send (juce::MidiMessage::quarterFrame (piece, values[piece]));
    }

    std::string publishedTime() const
    {
        return orvo::timecode::toString (orvo::timecode::unpack (engine.getTimecodeReader().time.load()));
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownPlugins;
    RackEngine engine { formats, knownPlugins };
};

TEST_F (MidiTimecode, FullFramePublishesItsTimeAndRate)
{
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 });

    EXPECT_EQ (publishedTime(), "01:02:03:04");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps30);
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 1);
    EXPECT_NE (engine.getTimecodeReader().lastFrameMs.load(), 0);
}

TEST_F (MidiTimecode, OtherSystemExclusiveIsIgnored)
{
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x02, 0x61, 0x02, 0x03, 0x04, 0xf7 });
    sendBytes ({ 0xf0, 0x7e, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 });
    sendBytes ({ 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0xf7 });

    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
}

TEST_F (MidiTimecode, QuarterFramesPublishTheAssembledTimeTwoFramesOn)
{
    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);

    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps25, { 7 });

    EXPECT_EQ (publishedTime(), "10:00:00:02");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps25);
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 1);
    EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0);
}

TEST_F (MidiTimecode, QuarterFramesWrapPastMidnight)
{
    sendQuarterFrames ({ 23, 59, 59, 29 }, orvo::timecode::fps30);

    EXPECT_EQ (publishedTime(), "00:00:00:01");
    EXPECT_EQ (engine.getTimecodeReader().rate.load(), orvo::timecode::fps30);
}

TEST_F (MidiTimecode, AssemblesOnlyWhenPieceSevenCompletesTheSet)
{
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
    EXPECT_EQ (engine.getTimecodeReader().quarterFrameMask, 0);

    // The pieces start again from nothing: a lone piece 7 assembles nothing.
    sendQuarterFrames ({ 10, 0, 0, 0 }, orvo::timecode::fps30, { 7 });
    EXPECT_EQ (engine.getTimecodeReader().frameCount.load(), 0);
}

TEST_F (MidiTimecode, IgnoredWhenTheSourceIsNotMtc)
{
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
