/*
 * Checks how the OSC setup is read from and written to a property set, without opening a socket.
 * Reading fills in defaults for missing values and brings bad ones into range; writing stores
 * every value under its own key. The last test joins the two by reading back what it has written.
 */
#include "osc/OscSetup.h"

#include <gtest/gtest.h>

TEST (OscSetup, ReadsTheDefaultsFromEmptySettings)
{
    const juce::PropertySet empty;
    const auto setup = orvo::OscSetup::readFrom (empty);

    EXPECT_FALSE (setup.oscIn);
    EXPECT_EQ (setup.oscInPort, 8000);
    EXPECT_FALSE (setup.oscOut);
    EXPECT_EQ (setup.oscOutPort, 9000);
    EXPECT_EQ (setup.oscHost, "127.0.0.1");
    EXPECT_EQ (setup.oscInAddress, "0.0.0.0");
    EXPECT_TRUE (setup.receivesOnAllInterfaces());
}

TEST (OscSetup, ReadsPortsIntoTheirRangeAndABlankHostAsTheLoopbackAddress)
{
    // Ports are limited to 1 ... 65535, so 0 and -5 become 1 and 65536 becomes 65535. Text without
    // a number counts as 0 and also ends at 1, not at the default, which applies only when the key
    // is missing.
    struct Case { const char* port; int read; const char* host; const char* hostRead; };
    const Case cases[] {
        { "8100",        8100,  "10.0.0.7",        "10.0.0.7" },
        { "1",           1,     " stage.local\t",  "stage.local" },
        { "65535",       65535, "",                "127.0.0.1" },
        { "0",           1,     "   ",             "127.0.0.1" },
        { "-5",          1,     "\n",              "127.0.0.1" },
        { "65536",       65535, "::1",             "::1" },
        { "not a port",  1,     "h",               "h" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.port) + " / \"" + c.host + "\"");
        juce::PropertySet settings;
        settings.setValue ("oscInPort", c.port);
        settings.setValue ("oscOutPort", c.port);
        settings.setValue ("oscHost", c.host);
        settings.setValue ("oscInAddress", c.host);

        const auto setup = orvo::OscSetup::readFrom (settings);
        EXPECT_EQ (setup.oscInPort, c.read);
        EXPECT_EQ (setup.oscOutPort, c.read);
        EXPECT_EQ (setup.oscHost, c.hostRead);
        // Both addresses are trimmed, but a blank one falls back differently: feedback goes to the
        // loopback address, while receiving opens on all interfaces.
        EXPECT_EQ (setup.oscInAddress, juce::String (c.host).trim().isEmpty() ? "0.0.0.0" : c.hostRead);
    }
}

TEST (OscSetup, WritesAllSixValuesUnderTheirKeys)
{
    orvo::OscSetup setup;
    setup.oscIn = true;
    setup.oscInPort = 8100;
    setup.oscOut = true;
    setup.oscOutPort = 9100;
    setup.oscHost = "10.0.0.7";
    setup.oscInAddress = "127.0.0.1";

    juce::PropertySet settings;
    setup.writeTo (settings);

    // The count catches a value stored under an extra or misspelt key, which the lookups below
    // would not notice.
    EXPECT_EQ (settings.getAllProperties().size(), 6);
    EXPECT_EQ (settings.getValue ("oscIn"), "1");
    EXPECT_EQ (settings.getValue ("oscInPort"), "8100");
    EXPECT_EQ (settings.getValue ("oscOut"), "1");
    EXPECT_EQ (settings.getValue ("oscOutPort"), "9100");
    EXPECT_EQ (settings.getValue ("oscHost"), "10.0.0.7");
    EXPECT_EQ (settings.getValue ("oscInAddress"), "127.0.0.1");

    const auto read = orvo::OscSetup::readFrom (settings);
    EXPECT_TRUE (read.oscIn && read.oscOut);
    EXPECT_EQ (read.oscInPort, 8100);
    EXPECT_EQ (read.oscOutPort, 9100);
    EXPECT_EQ (read.oscHost, "10.0.0.7");
    EXPECT_EQ (read.oscInAddress, "127.0.0.1");
    EXPECT_FALSE (read.receivesOnAllInterfaces());
}
