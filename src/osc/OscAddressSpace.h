#pragma once

#include <juce_osc/juce_osc.h>

#include <optional>

/** How the host reads what remote control sends it: the address space's prefix and help
    text, the text shown for the last message received, and the rules for the numbers in
    an address and in its first argument. Plain functions; message thread, where every OSC
    message is handled. */
namespace orvo::osc
{
/** Every address the host answers to and reports on begins with this (case-sensitive). */
inline constexpr const char* addressPrefix = "/orvorack/";

/** The address space received and sent, as the OSC window shows it. */
juce::String helpText();

/** The address followed by each argument: a float with 2 decimals, a string as it is, an
    int in decimal, "?" for any other type. */
juce::String messageText (const juce::OSCMessage&);

/** The message's value, its first argument as a number: none gives 0, a float itself, an
    int as a float, a string its leading decimal number (0 when it starts with none), any
    other type 0. Nothing when that number is not finite as a float (NaN, infinity, or
    beyond the float range): a command never acts on it. */
std::optional<float> valueOf (const juce::OSCMessage&);

/** The 0-based scene index a recall value names: rounded to the nearest whole number with
    halves to the even one (2.5 gives 2, 3.5 gives 4), minus 1. Values far outside any
    scene list give -1. */
int sceneIndexFor (float value) noexcept;

/** A rack or slot number in an address, read as the C library's atoi reads it (optional
    white space and sign, then leading digits; 0 without a leading number); numbers beyond
    the int range give its nearest end. */
int numberIn (const juce::String& addressPart);

/** Whether a value switches something on. */
inline bool isOn (float value) noexcept     { return value > 0.5f; }
} // namespace orvo::osc
