#pragma once

#include "engine/RackEngine.h"

#include <juce_osc/juce_osc.h>

#include <functional>
#include <optional>
#include <vector>

namespace orvo
{
/** The state the host reports to a remote surface, sent only where it differs from what was
    last reported: the current scene, the global mute, each rack's gain, mute and solo; and
    the running timecode at most every reportIntervalMs. Everything it does runs on the
    message thread, from the periodic refresh; it reads the engine's atomics. */
class OscFeedback
{
public:
    /** Hands one message to the feedback target; its result is not looked at. */
    using Send = std::function<void (const juce::OSCMessage&)>;

    explicit OscFeedback (Send sendToTarget);

    /** Forgets everything reported, so that the next step reports the whole state. */
    void reset();

    /** One step, in this order: the scene (only a scene, not the lack of one), the global
        mute, the racks in engine order (a gain that moved by more than gainStepDb since its
        report, a mute, a solo, and the load in whole percent once the rack has run: its first
        figure, then one that moved by loadStepPercent or more from its report or crossed
        hotLoadPercent, once loadIntervalMs have passed since that report), the timecode. Timecode is reported while it runs (the
        reader's last frame less than 250 ms old on the steady clock timecodeNowMs) when
        more than reportIntervalMs have passed since its last report on the millisecond
        counter counterNowMs. */
    void sendChanges (const RackEngine&, int currentScene, juce::uint32 timecodeNowMs, juce::uint32 counterNowMs);

    static constexpr float gainStepDb = 0.05f;
    static constexpr juce::uint32 reportIntervalMs = 100;
    static constexpr juce::uint32 loadIntervalMs = 500;
    static constexpr int loadStepPercent = 3;
    /** A load of this many percent or more counts as close to running out of time. */
    static constexpr int hotLoadPercent = 50;

private:
    /** What was last reported for the rack at one position; nothing before its first report. */
    struct RackFeedback
    {
        std::optional<float> gain;
        std::optional<bool> mute, solo;
        std::optional<int> loadPercent;
        std::optional<juce::uint32> loadSentMs;
    };

    void sendScene (const RackEngine&, int currentScene);
    void sendMuteAll (const RackEngine&);
    void sendRacks (const RackEngine&, juce::uint32 counterNowMs);
    static bool isLoadToReport (const RackFeedback&, std::optional<int> loadPercent, juce::uint32 counterNowMs);
    static bool isLoadChangeWorthReporting (int lastSentPercent, int nowPercent);
    void sendTimecode (const RackEngine&, juce::uint32 timecodeNowMs, juce::uint32 counterNowMs);

    Send send;
    std::optional<int> lastSentScene;
    std::optional<bool> lastSentMuteAll;
    std::vector<RackFeedback> rackFeedback;
    std::optional<juce::uint32> lastTcSendMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscFeedback)
};
} // namespace orvo
