#pragma once

#include <juce_core/juce_core.h>

namespace orvo::test
{
/** The framework's own assertions that the tests let pass, each with the reason: faults inside
    the framework that our code neither causes nor can avoid. Keyed as the framework prints
    the place ("JUCE Assertion failure in <file>:<line>", JUCE 7.0.5 as Debian ships it).
    Returns the reason, or nothing when the message is not one of them. */
inline juce::String reasonToAcceptFrameworkAssertion (const juce::String& message)
{
    struct Accepted { const char* place; const char* reason; };

    static constexpr Accepted accepted[] {
        // The VST3 host's run loop (RunLoop in juce_VST3PluginFormat.cpp) looks a plug-in's
        // file descriptor up with operator[] in its own callback: an event dispatched just after
        // a plug-in editor unregistered the descriptor recreates its entry, and the run loop
        // unregisters the descriptor a second time when the last VST3 instance goes.
        { "juce_linux_Messaging.cpp:165", "the VST3 host's run loop unregisters a descriptor twice" },
        // The JACK device asserts that its server never ends (the code its shutdown callback
        // gets is non-zero when it does); a server that ends is what the host must survive.
        { "juce_linux_JackAudio.cpp:549", "the JACK device's server ended" },
    };

    if (message.contains ("JUCE Assertion failure in "))
        for (const auto& entry : accepted)
            if (message.endsWith (entry.place))
                return entry.reason;

    return {};
}
} // namespace orvo::test
