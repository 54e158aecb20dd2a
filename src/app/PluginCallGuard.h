#pragma once

#include <juce_events/juce_events.h>

namespace orvo
{

/** Runs an action that calls into plug-in code from a path the framework leaves unguarded
    (here, the handling of mouse and key events; posted messages, timers and async updates
    are guarded), so that an exception a plug-in throws reaches the application's exception
    policy, which logs and shows it, instead of ending the process. Message thread. */
template <typename Action>
void callPluginCode (Action&& action)
{
    JUCE_TRY
    {
        action();
    }
    JUCE_CATCH_EXCEPTION
}

} // namespace orvo
