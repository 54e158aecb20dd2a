#pragma once

#include <functional>

namespace orvo::permission
{

/** The system's answer to whether this process may record from audio inputs. */
enum class Status { notDetermined, denied, authorised };

/** The current authorisation status for audio capture. Linux has no per-application
    capture permission, so this always reports authorised. Message thread. */
Status currentStatus();

/** Asks whether this process may record from audio inputs. The callable runs exactly
    once, later, on the message thread, with the answer. */
void requestMic (std::function<void (bool)> onAnswer);

/** Opens the system's page where the user allows audio input. Linux has no such page
    (and never blocks capture), so this does nothing. */
void openPrivacySettings();

} // namespace orvo::permission
