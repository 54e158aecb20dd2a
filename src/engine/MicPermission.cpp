/*
 * Treats audio capture as always granted, and posts that answer to the message queue instead of
 * calling back directly.
 */
#include "MicPermission.h"

#include <juce_events/juce_events.h>

namespace orvo::permission
{

Status currentStatus()
{
    return Status::authorised;
}

void requestMic (std::function<void (bool)> onAnswer)
{
    const auto granted = currentStatus() == Status::authorised;

    juce::MessageManager::callAsync ([answer = std::move (onAnswer), granted]
    {
        // Calling an empty std::function would throw on the message thread.
        if (answer != nullptr)
            answer (granted);
    });
}

void openPrivacySettings()
{
}

} // namespace orvo::permission
