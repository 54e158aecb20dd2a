// The hand-over of MIDI events from JACK's process thread to the thread that feeds the
// engine: bounded, in order, and what does not fit is dropped and counted. (That the producer
// allocates nothing is checked with the allocation counter in AudioThreadRulesTests.cpp.)

#include "engine/JackMidiInput.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using orvo::MidiEventQueue;

namespace
{
// The mask keeps the data byte within MIDI's seven bits, so program 128 comes out as 0 again.
std::vector<juce::uint8> programChange (int program)
{
    return { 0xc0, (juce::uint8) (program & 0x7f) };
}

bool push (MidiEventQueue& queue, const std::vector<juce::uint8>& bytes)
{
    return queue.push (bytes.data(), bytes.size());
}

// Copies the bytes out, since getRawData() points into the message, which the next pop overwrites.
std::vector<juce::uint8> bytesOf (const juce::MidiMessage& message)
{
    return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
}
} // namespace

TEST (MidiEventQueue, HandsEventsOverInOrderWithTheirBytes)
{
    MidiEventQueue queue;
    // Lengths of 2, 2 and 10 bytes, short messages before a SysEx, so a length or byte carried
    // over from another event would show in the comparison.
    const std::vector<std::vector<juce::uint8>> sent { programChange (1), { 0xf1, 0x25 },
                                                       { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 } };

    for (const auto& event : sent)
        ASSERT_TRUE (push (queue, event));

    juce::MidiMessage message;

    for (const auto& event : sent)
    {
        ASSERT_TRUE (queue.pop (message));
        EXPECT_EQ (bytesOf (message), event);
    }

    // Popping from an empty queue returns false and does not count as a drop.
    EXPECT_FALSE (queue.pop (message));
    EXPECT_EQ (queue.getNumDropped(), 0);
}

TEST (MidiEventQueue, AFullQueueDropsAndCountsUntilThereIsRoomAgain)
{
    MidiEventQueue queue;

    // Exactly this many events have to fit: each push must succeed, and the next one is refused.
    for (int i = 0; i < MidiEventQueue::capacity; ++i)
        ASSERT_TRUE (push (queue, programChange (i))) << i;

    EXPECT_FALSE (push (queue, programChange (1)));
    EXPECT_FALSE (push (queue, programChange (2)));
    EXPECT_EQ (queue.getNumDropped(), 2);

    juce::MidiMessage message;
    ASSERT_TRUE (queue.pop (message));
    EXPECT_EQ (message.getProgramChangeNumber(), 0) << "the oldest comes first; nothing was overwritten";
    // One pop makes room for a push again. The count stays at 2, as it is a running total that a
    // successful push does not reset.
    EXPECT_TRUE (push (queue, programChange (3)));
    EXPECT_EQ (queue.getNumDropped(), 2);
}

TEST (MidiEventQueue, EventsOfNoBytesOrLongerThanTheLimitAreDroppedAndCounted)
{
    struct Case { size_t size; bool taken; };
    MidiEventQueue queue;
    // One byte more than the limit, so that even the longest case reads inside the vector.
    std::vector<juce::uint8> sysEx (MidiEventQueue::maxEventBytes + 1, 0x10);
    sysEx.front() = 0xf0;
    int dropped = 0;

    // The size 1 case is a lone 0xf0, and the longest one taken has no closing 0xf7, so a SysEx is
    // accepted without its end. Two of the four cases are dropped.
    for (const auto& c : { Case { 0, false }, Case { 1, true }, Case { (size_t) MidiEventQueue::maxEventBytes, true },
                           Case { (size_t) MidiEventQueue::maxEventBytes + 1, false } })
    {
        EXPECT_EQ (queue.push (sysEx.data(), c.size), c.taken) << c.size << " bytes";
        dropped += c.taken ? 0 : 1;
        EXPECT_EQ (queue.getNumDropped(), dropped);
    }
}

TEST (MidiEventQueue, EventsThatAreNotOneWholeMessageAreDroppedAndCounted)
{
    struct Case { std::vector<juce::uint8> bytes; bool taken; };
    const Case cases[] {
        { { 0x90, 0x40, 0x7f }, true },     // note on
        { { 0x90, 0x40 }, false },          // a byte short
        { { 0x90, 0x40, 0x7f, 0x00 }, false },
        { { 0xc0, 0x05, 0x06 }, false },    // program change takes one byte
        { { 0x40, 0x7f }, false },          // no status byte (running status is not allowed)
        { { 0xf1 }, false },                // quarter frame without its byte
        { { 0xf8 }, true },                 // clock
        { { 0xf7, 0x01 }, false },          // the end of a SysEx alone
        { { 0xf0, 0x7e, 0xf7 }, true },
    };
    MidiEventQueue queue;
    int dropped = 0;

    for (const auto& c : cases)
    {
        EXPECT_EQ (push (queue, c.bytes), c.taken) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        dropped += c.taken ? 0 : 1;
        // Compared after each case, so that a wrong count points to the event that caused it;
        // after the last case it is 6.
        EXPECT_EQ (queue.getNumDropped(), dropped);
    }
}

TEST (MidiEventQueue, OneProducerAndOneConsumerLoseNothingButWhatIsCountedAndKeepTheOrder)
{
    MidiEventQueue queue;
    constexpr int numSent = 20000;
    std::atomic<bool> producerDone { false };

    std::thread producer ([&]
    {
        for (int i = 0; i < numSent; ++i)
        {
            // The number is split into groups of seven bits because data bytes inside a SysEx must
            // stay below 0x80. The last one, 19999, is sent as 31, 28 and 1, and the consumer gets
            // it back as 31 + 28 * 128 + 1 * 16384.
            const juce::uint8 event[] { 0xf0, (juce::uint8) (i & 0x7f), (juce::uint8) ((i >> 7) & 0x7f),
                                        (juce::uint8) ((i >> 14) & 0x7f), 0xf7 };
            // The result is ignored: a full queue may refuse the event, and the sum at the end
            // takes that in through the drop count.
            queue.push (event, sizeof (event));
        }

        producerDone = true;
    });

    int received = 0, last = -1;
    bool inOrder = true;
    juce::MidiMessage message;

    for (;;)
    {
        // Must be read before the pop. If it were read after a failed pop, the producer could push
        // its last events and finish in between, and the loop would end with events still queued.
        const auto producerFinished = producerDone.load();

        if (! queue.pop (message))
        {
            if (producerFinished)
                break;

            continue;
        }

        const auto* data = message.getRawData();
        const auto index = data[1] | (data[2] << 7) | (data[3] << 14);
        // Greater than, not one more than, because dropped events leave gaps. A repeated or
        // overtaken event still fails.
        inOrder = inOrder && index > last;
        last = index;
        ++received;
    }

    // Joined before the drop count is read, and because destroying a joinable std::thread ends the
    // program.
    producer.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (received + queue.getNumDropped(), numSent);
}

//==============================================================================
// The unit tests' JACK server name is one no server runs under.
TEST (JackMidiInput, WithoutAServerItStaysUnconnectedAndStopsCleanly)
{
    struct Sink : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override { ++received; }
        std::atomic<int> received { 0 };
    } sink;

    {
        // The inner scope destroys the input before the sink's count is read, so anything
        // delivered while it shuts down would be counted too.
        orvo::JackMidiInput input (sink);
        input.setEnabled (true);
        // Enabled is what was asked for and connected is what was achieved; without a server the
        // two differ.
        EXPECT_TRUE (input.isEnabled());
        EXPECT_FALSE (input.isConnected());
        input.setEnabled (false);
        EXPECT_FALSE (input.isEnabled());
    }

    EXPECT_EQ (sink.received.load(), 0);
}
