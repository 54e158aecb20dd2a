#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace orvo
{

/** Turns SIGTERM, SIGINT and SIGHUP into the system's quit request on the message thread,
    so that they end in a normal exit (final autosave, crash marker removed) instead of
    killing the process. The signal handler only sets an atomic flag; a timer on the message
    thread sees it and calls the quit action once. */
class QuitSignals : private juce::Timer
{
public:
    explicit QuitSignals (std::function<void()> quitAction);
    ~QuitSignals() override;

private:
    void timerCallback() override;

    std::function<void()> onQuit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};

} // namespace orvo
