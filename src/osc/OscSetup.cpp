/*
 * Carries the OSC setup between the settings file and a plain value, repairing ports and addresses
 * only on the way in.
 */
#include "OscSetup.h"

namespace orvo
{
OscSetup OscSetup::readFrom (const juce::PropertySet& settings)
{
    OscSetup setup;
    setup.oscIn = setting::oscIn.readFrom (settings);
    // A stored 70000 becomes 65535 and a stored 0 becomes 1.
    setup.oscInPort = portWithinRange (setting::oscInPort.readFrom (settings));
    setup.oscOut = setting::oscOut.readFrom (settings);
    setup.oscOutPort = portWithinRange (setting::oscOutPort.readFrom (settings));
    setup.oscHost = usableHost (setting::oscHost.readFrom (settings));
    setup.oscInAddress = usableInAddress (setting::oscInAddress.readFrom (settings));
    return setup;
}

void OscSetup::writeTo (juce::PropertySet& settings) const
{
    // The fields go out unchecked, so code that sets one directly should pass it through the
    // matching helper below first.
    setting::oscIn.writeTo (settings, oscIn);
    setting::oscInPort.writeTo (settings, oscInPort);
    setting::oscOut.writeTo (settings, oscOut);
    setting::oscOutPort.writeTo (settings, oscOutPort);
    setting::oscHost.writeTo (settings, oscHost);
    setting::oscInAddress.writeTo (settings, oscInAddress);
}

int OscSetup::portWithinRange (int port) noexcept
{
    return juce::jlimit (lowestPort, highestPort, port);
}

juce::String OscSetup::usableHost (const juce::String& host)
{
    const auto trimmed = host.trim();
    // Only blankness is tested; whether the name resolves shows when the sender is connected.
    return trimmed.isNotEmpty() ? trimmed : setting::oscHost.defaultValue;
}

juce::String OscSetup::usableInAddress (const juce::String& address)
{
    const auto trimmed = address.trim();
    return trimmed.isNotEmpty() ? trimmed : juce::String (allInterfaces);
}

bool OscSetup::receivesOnAllInterfaces() const
{
    return oscInAddress == allInterfaces;
}
} // namespace orvo
