#include "OscAddressSpace.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvo::osc
{
juce::String helpText()
{
    return "RECEIVED (rack and scene numbers start at 1)\n"
           "  /orvorack/scene/recall  <n>          recall scene n\n"
           "  /orvorack/scene/name    <\"Chorus\">   recall by name\n"
           "  /orvorack/scene/next  |  /scene/prev  |  /scene/store\n"
           "  /orvorack/rack/<n>/gain  <dB>        -60 .. +12\n"
           "  /orvorack/rack/<n>/mute  <0|1>       also /solo\n"
           "  /orvorack/rack/<n>/slot/<m>/bypass  <0|1>\n"
           "  /orvorack/muteall  <0|1>\n"
           "  /orvorack/tc/chase  <0|1>            timecode chase on / off\n"
           "  /orvorack/ping                       answers /orvorack/pong\n"
           "\n"
           "SENT (feedback)\n"
           "  /orvorack/scene/current  <n> <name>\n"
           "  /orvorack/rack/<n>/gain | mute | solo\n"
           "  /orvorack/muteall  <0|1>\n"
           "  /orvorack/tc  \"HH:MM:SS:FF\"  (10 per second while TC runs)";
}

juce::String messageText (const juce::OSCMessage& message)
{
    auto text = message.getAddressPattern().toString();

    for (const auto& argument : message)
    {
        text << ' ';

        if (argument.isFloat32())
            text << juce::String (argument.getFloat32(), 2);
        else if (argument.isString())
            text << argument.getString();
        else if (argument.isInt32())
            text << argument.getInt32();
        else
            text << '?';
    }

    return text;
}

std::optional<float> valueOf (const juce::OSCMessage& message)
{
    if (message.isEmpty())
        return 0.0f;

    const auto& first = message[0];
    double value = 0.0;

    if (first.isFloat32())
        value = first.getFloat32();
    else if (first.isInt32())
        value = first.getInt32();
    else if (first.isString())
    {
        const auto text = first.getString();
        auto start = text.getCharPointer();
        value = juce::CharacterFunctions::readDoubleValue (start);
    }

    // A NaN gain would silence the rack and be saved with the session; a number beyond the
    // float range would turn into an infinity on the way.
    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) value;
}

int sceneIndexFor (float value) noexcept
{
    const auto lower = std::floor ((double) value);
    const auto fraction = (double) value - lower;
    const auto isEven = std::fmod (lower, 2.0) == 0.0;
    const auto rounded = fraction < 0.5 ? lower : fraction > 0.5 ? lower + 1.0 : (isEven ? lower : lower + 1.0);

    // No show has a billion scenes: anything beyond stays outside the list.
    return (int) juce::jlimit (-1.0, 1.0e9, rounded - 1.0);
}

int numberIn (const juce::String& addressPart)
{
    // strtol reads as atoi does, but says what it does with a number too large for an int.
    const auto number = std::strtol (addressPart.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long) std::numeric_limits<int>::min(), (long) std::numeric_limits<int>::max(), number);
}
} // namespace orvo::osc
