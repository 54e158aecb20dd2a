#pragma once

#include "engine/TimecodeReader.h"

namespace orvo
{
/** The timecode source the operator chooses, as the setting "tcSource" and the source
    box's item ids store it: these numbers are in every settings file, so they never change. */
enum class TimecodeSource : int
{
    off = 1,        // no timecode read
    mtc = 2,        // MIDI Time Code from the MIDI inputs
    ltcInput = 10   // LTC on input n (0-based) is ltcInput + n
};

/** The stored number of LTC on the 0-based input channel. */
constexpr int ltcSourceCode (int inputChannel) noexcept     { return (int) TimecodeSource::ltcInput + inputChannel; }

/** Points the reader at the source a stored number names; numbers that name none turn it off. */
inline void applyTimecodeSource (timecode::Reader& reader, int code) noexcept
{
    const auto ltc = code >= (int) TimecodeSource::ltcInput;
    reader.source = ltc ? timecode::Reader::sourceLtc
                  : code == (int) TimecodeSource::mtc ? timecode::Reader::sourceMtc
                                                      : timecode::Reader::sourceOff;
    reader.ltcChannel = ltc ? code - (int) TimecodeSource::ltcInput : 0;
}
} // namespace orvo
