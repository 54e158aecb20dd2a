#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace orvo
{

/** Turns SIGTERM, SIGINT and SIGHUP into the system's quit request on the message thread,
    so that they end in a normal exit (final autosave, crash marker removed) instead of
    killing the process. The signal handler only writes a byte into a pipe that the message
    loop watches (no timer wakes the process to look); the message thread then calls the
    quit action once for the signals that arrived together. One instance at a time, made
    and destroyed on the message thread. */
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> quitAction);
    ~QuitSignals();

private:
    std::function<void()> onQuit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};

} // namespace orvo
