#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

namespace orvo::test
{
/** The framework's own assertions that the tests let pass, each with the reason: faults inside
    the framework that our code neither causes nor can avoid. Keyed as the framework prints
    the place ("JUCE Assertion failure in <file>:<line>", JUCE 7.0.5 as Debian ships it).
    Returns the reason, or nothing when the message is not one of them. Text after the place
    is ignored, even digits: the framework writes the message and its line end separately, so
    in a host's log another thread's output can follow on the same line (no accepted place is
    the start of another line of its file that could assert). */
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
        // Closing the device deactivates its client, which fails when the server has died
        // and its shutdown notice has not yet reached the device (a machine shutting down).
        { "juce_linux_JackAudio.cpp:350", "the JACK device is closed as its server dies" },
        // The LV2 host restores a saved state's port values expecting only what it wrote: a
        // damaged state (from a damaged session file) that names a port which is not a control
        // port, or gives a value that is not a number, asserts, and the value is then ignored.
        // The state is the plug-in's own data, which the host hands on without reading it.
        { "juce_LV2PluginFormat.cpp:2111", "a damaged LV2 state gives a port a value that is not a number" },
        { "juce_LV2PluginFormat.cpp:2116", "a damaged LV2 state names a port that is not a control port" },
        // A plug-in built with the framework (our test plug-ins) looks for the framework's own
        // data at the end of a state it is given; the end of a damaged state can look like it,
        // and the framework's reader asserts on what follows before it gives up on it.
        { "juce_InputStream.cpp:119", "a JUCE-built plug-in reads the end of a damaged state as its private data" },
        // A damaged plug-in list can hold a plug-in under a name that is not its own; when the
        // check of a session's unlisted plug-ins scans its file, the list finds the entry by
        // file and identity, asserts that the names differ, and replaces it with the real one.
        { "juce_KnownPluginList.cpp:98", "a scan finds again a damaged list's entry under its real name" },
    };

    static constexpr const char* prefix = "JUCE Assertion failure in ";

    if (! message.contains (prefix))
        return {};

    const auto where = message.fromFirstOccurrenceOf (prefix, false, false);

    for (const auto& entry : accepted)
        if (where.startsWith (entry.place))
            return entry.reason;

    return {};
}

/** Prints what the framework logs, its assertions included, as it would without a logger;
    an assertion the tests let pass is printed with its reason in other words, so that
    ctest's failure pattern for assertions does not match it. The test runner and each test
    plug-in (which has a copy of the framework of its own) install one. */
class AssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const auto reason = reasonToAcceptFrameworkAssertion (message);

        if (reason.isEmpty())
            std::cerr << message << std::endl;
        else
            std::cerr << "let pass: framework check at " << message.fromLastOccurrenceOf (" ", false, false)
                      << " (" << reason << ")" << std::endl;
    }
};
} // namespace orvo::test
