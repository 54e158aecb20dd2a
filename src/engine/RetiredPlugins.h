#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace orvo
{

/** Plug-in instances that have left the audio path, on their way to being destroyed.

    The framework's LV2 host runs the work that plug-ins schedule from their audio callback
    on one worker thread shared by all instances. It neither drops an instance's queued work
    nor waits for the work in progress when the instance is destroyed, so for a moment after
    its removal that thread may still call into the instance (LSP's convolution plug-ins do
    so right after their first blocks). An LV2 instance is therefore kept for a grace period
    after its removal, far longer than that thread takes for its queue; any other instance
    is destroyed at once. Each is released (deactivated) just before it is destroyed, which
    the LV2 threading rules allow only once no work runs on it any more.

    Message thread only. The audio thread must no longer be able to reach an instance that
    is handed over. */
class RetiredPlugins : private juce::Timer
{
public:
    /** How long an LV2 instance is kept after its removal. */
    static constexpr int lv2GracePeriodMs = 2000;

    RetiredPlugins() = default;

    /** Waits out what remains of the grace periods, then destroys every instance. */
    ~RetiredPlugins() override;

    /** Takes an instance the audio thread can no longer reach: destroys it now, or once its
        grace period has passed. A null instance is ignored. */
    void retire (std::unique_ptr<juce::AudioPluginInstance>);

    /** Instances kept for their grace period now (for diagnostics and tests). */
    int getNumWaiting() const noexcept      { return (int) waiting.size(); }

private:
    struct Waiting
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::uint32 dueMs;     // Time::getMillisecondCounter() from which it may go
    };

    static int gracePeriodFor (juce::AudioPluginInstance&);
    static void destroy (std::unique_ptr<juce::AudioPluginInstance>);
    void destroyDue (juce::uint32 nowMs);
    void timerCallback() override;

    std::vector<Waiting> waiting;   // in order of removal, so also of due time

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RetiredPlugins)
};

} // namespace orvo
