#include "Timecode.h"
#include "RackEngine.h"

namespace
{
    constexpr int allQuarterFramePieces = 0xff;

    bool isMtcFullFrame (const juce::uint8* data, int size) noexcept
    {
        // F0 7F <device> 01 01 hr mn sc fr F7; any device.
        return size >= 10 && data[1] == 0x7f && data[3] == 0x01 && data[4] == 0x01;
    }

    /** Publishes the time of a full-frame message; the reader drops it when a field or the rate
        is out of range (bytes of a malformed message may even carry the high bit). */
    void receiveFullFrame (orvo::timecode::Reader& reader, const juce::uint8* data) noexcept
    {
        const orvo::timecode::Time t { data[5] & 0x1f, data[6], data[7], data[8] };
        reader.publish (t, data[5] >> 5);
    }

    orvo::timecode::Time assembledQuarterFrameTime (const int (&pieces)[8]) noexcept
    {
        return { pieces[6] + 16 * (pieces[7] & 1),
                 pieces[4] + 16 * (pieces[5] & 3),
                 pieces[2] + 16 * (pieces[3] & 3),
                 pieces[0] + 16 * (pieces[1] & 1) };
    }

    /** Stores one quarter-frame piece; once piece 7 completes a set of all eight, publishes the time. */
    void receiveQuarterFrame (orvo::timecode::Reader& reader, int dataByte) noexcept
    {
        if (dataByte >= 0x80)
            return;

        const auto piece = dataByte >> 4;
        reader.quarterFrames[piece] = dataByte & 0x0f;
        reader.quarterFrameMask |= 1 << piece;

        if (piece != 7 || reader.quarterFrameMask != allQuarterFramePieces)
            return;

        reader.quarterFrameMask = 0;
        const auto t = assembledQuarterFrameTime (reader.quarterFrames);
        const auto rate = (reader.quarterFrames[7] >> 1) & 3;

        // A quarter-frame cycle spans two frames: the assembled time is two frames old by now.
        if (orvo::timecode::isValid (t, rate))
            reader.publish (orvo::timecode::advance (t, 2, rate), rate);
    }
} // namespace

void RackEngine::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Checked per message, so that switching the source away from MTC stops it at once.
    const auto mtcSelected = [this] { return reader.source.load() == orvo::timecode::Reader::sourceMtc; };
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    if (message.isSysEx())
    {
        if (isMtcFullFrame (data, size) && mtcSelected())
        {
            const std::lock_guard<std::mutex> assembling (midiTimecodeLock);
            receiveFullFrame (reader, data);
        }
    }
    else if (message.isQuarterFrame())
    {
        if (size >= 2 && mtcSelected())
        {
            const std::lock_guard<std::mutex> assembling (midiTimecodeLock);
            receiveQuarterFrame (reader, data[1]);
        }
    }
    else if (message.isProgramChange())
    {
        if (midiPC.load())
            postProgramChange (message.getProgramChangeNumber());
    }
}

void RackEngine::postProgramChange (int program)
{
    // Scenes belong to the message thread; the task finds the engine gone if it was destroyed.
    juce::MessageManager::callAsync ([this, weakAlive = std::weak_ptr<bool> (alive), program]
    {
        if (! weakAlive.expired() && onProgramChange != nullptr)
            onProgramChange (program);
    });
}
