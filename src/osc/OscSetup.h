#pragma once

#include "show/SettingsKeys.h"

namespace orvo
{
/** What remote control over OSC is set to: receiving on a UDP port of one local address (or
    of all), and feedback sent to a host and port. Kept in the settings file under the keys of the same names; the values are
    brought into their ranges as they are read. A plain value; message thread, as the
    settings file is. */
struct OscSetup
{
    bool oscIn = setting::oscIn.defaultValue;
    int oscInPort = setting::oscInPort.defaultValue;
    bool oscOut = setting::oscOut.defaultValue;
    int oscOutPort = setting::oscOutPort.defaultValue;
    juce::String oscHost = setting::oscHost.defaultValue;
    juce::String oscInAddress = setting::oscInAddress.defaultValue;   // an IPv4 address of this machine, or allInterfaces

    static constexpr int lowestPort = 1, highestPort = 65535;
    static constexpr const char* allInterfaces = "0.0.0.0";

    /** The setup the settings hold: a port outside 1 ... 65535 reads as the nearest port,
        an empty or blank host as the loopback address, an empty or blank receive address as
        all interfaces. */
    static OscSetup readFrom (const juce::PropertySet&);

    /** Stores all six values. */
    void writeTo (juce::PropertySet&) const;

    /** A port within 1 ... 65535. */
    static int portWithinRange (int port) noexcept;

    /** The host trimmed of white space; the loopback address when that leaves nothing. */
    static juce::String usableHost (const juce::String&);

    /** The receive address trimmed of white space; all interfaces when that leaves nothing. */
    static juce::String usableInAddress (const juce::String&);

    /** Whether receiving is open to every interface rather than one address. */
    bool receivesOnAllInterfaces() const;
};
} // namespace orvo
