#pragma once

#include "app/SettingsKeys.h"

namespace orvo
{
/** What remote control over OSC is set to: receiving on a UDP port, and feedback sent to a
    host and port. Kept in the settings file under the keys of the same names; the values are
    brought into their ranges as they are read. A plain value; message thread, as the
    settings file is. */
struct OscSetup
{
    bool oscIn = setting::oscIn.defaultValue;
    int oscInPort = setting::oscInPort.defaultValue;
    bool oscOut = setting::oscOut.defaultValue;
    int oscOutPort = setting::oscOutPort.defaultValue;
    juce::String oscHost = setting::oscHost.defaultValue;

    static constexpr int lowestPort = 1, highestPort = 65535;

    /** The setup the settings hold: a port outside 1 ... 65535 reads as the nearest port,
        an empty or blank host as the loopback address. */
    static OscSetup readFrom (const juce::PropertySet&);

    /** Stores all five values. */
    void writeTo (juce::PropertySet&) const;

    /** A port within 1 ... 65535. */
    static int portWithinRange (int port) noexcept;

    /** The host trimmed of white space; the loopback address when that leaves nothing. */
    static juce::String usableHost (const juce::String&);
};
} // namespace orvo
