#include "RetiredPlugins.h"

#include <algorithm>
#include <iterator>

namespace orvo
{
namespace
{
constexpr int checkIntervalMs = 250;

/** True once a millisecond counter has reached due, across the counter's wrap. */
bool hasReached (juce::uint32 nowMs, juce::uint32 dueMs) noexcept
{
    return (juce::int32) (nowMs - dueMs) >= 0;
}
} // namespace

RetiredPlugins::~RetiredPlugins()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopTimer();

    if (waiting.empty())
        return;

    // Only quitting or dropping the engine gets here: a short wait beats a crash on the way out.
    const auto remainingMs = (juce::int32) (waiting.back().dueMs - juce::Time::getMillisecondCounter());

    if (remainingMs > 0)
        juce::Thread::sleep ((int) remainingMs);

    destroyDue (waiting.back().dueMs);
}

void RetiredPlugins::retire (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        return;

    const auto graceMs = gracePeriodFor (*instance);

    if (graceMs == 0)
    {
        destroy (std::move (instance));
        return;
    }

    waiting.push_back ({ std::move (instance), juce::Time::getMillisecondCounter() + (juce::uint32) graceMs });

    if (! isTimerRunning())
        startTimer (checkIntervalMs);
}

int RetiredPlugins::gracePeriodFor (juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == "LV2" ? lv2GracePeriodMs : 0;
}

void RetiredPlugins::destroy (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    instance->releaseResources();
    instance.reset();
}

void RetiredPlugins::destroyDue (juce::uint32 nowMs)
{
    // Taken out first: a plug-in's destructor may run the message loop, which could come
    // back here through the timer.
    const auto firstKept = std::find_if (waiting.begin(), waiting.end(),
                                         [nowMs] (const Waiting& w) { return ! hasReached (nowMs, w.dueMs); });
    std::vector<Waiting> due (std::make_move_iterator (waiting.begin()), std::make_move_iterator (firstKept));
    waiting.erase (waiting.begin(), firstKept);

    if (waiting.empty())
        stopTimer();

    for (auto& w : due)
        destroy (std::move (w.instance));
}

void RetiredPlugins::timerCallback()
{
    destroyDue (juce::Time::getMillisecondCounter());
}

} // namespace orvo
