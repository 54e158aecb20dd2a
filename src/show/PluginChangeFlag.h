#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Hears the hosted plug-ins report a parameter or state change (an edit in the plug-in's
    editor, automation from its own threads) so that the autosave follows soon after.

    The framework calls a processor's listeners on whatever thread the change happened on,
    the audio thread included: the callbacks only raise a lock-free flag, allocating and
    locking nothing. The show takes the flag on the message thread at each autosave tick. One
    object listens to every hosted plug-in; it is attached when a plug-in is installed and
    detached before the plug-in is destroyed. */
class PluginChangeFlag : public juce::AudioProcessorListener
{
public:
    PluginChangeFlag() = default;

    /** Any thread. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override     { changed.store (true); }

    /** Any thread. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override    { changed.store (true); }

    /** Message thread: true once for any number of changes since the last call. */
    bool takeChange() noexcept                                                          { return changed.exchange (false); }

private:
    std::atomic<bool> changed { false };
    static_assert (std::atomic<bool>::is_always_lock_free, "the audio thread may raise the flag");

    JUCE_DECLARE_NON_COPYABLE (PluginChangeFlag)
};
