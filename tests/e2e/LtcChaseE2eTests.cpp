// Timecode chase with the real executable: a JACK client of the tests plays LTC into the
// host's input 2, through a rack whose gain each timed scene changes, and records the
// rack's output. Where the output level steps is where a scene was recalled, on the very
// timeline of the LTC played.

#include "show/SettingsKeys.h"
#include "e2e/Harness.h"
#include "support/LtcSignals.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "show/TimecodeChase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>

using namespace orvo::test;
namespace timecode = orvo::timecode;

namespace
{
const juce::String hostIn2 ("Orvo Rack:in_2");
const juce::String hostOut1 ("Orvo Rack:out_1");
constexpr int fps = 25;
constexpr int frameSamples = (int) ltcSampleRate / fps;
constexpr float ltcPeak = 0.5f;   // a square wave: its level is its peak

struct TimedGain
{
    timecode::Time time;
    double gainDb;
};

// Two seconds apart, each with its own gain; the rack starts at 0 dB.
const std::vector<TimedGain> scenes { { { 1, 0, 2, 0 }, -6.0 }, { { 1, 0, 4, 0 }, -12.0 }, { { 1, 0, 6, 0 }, -18.0 } };

// The LTC runs from the first time to the second, then the playback is relocated back to the
// first time and runs to the second again.
const timecode::Time ltcStart { 1, 0, 1, 0 };
constexpr int passFrames = 6 * fps;

/** One rack from input 2 to outputs 1 and 2, the three timed scenes, JACK as the audio
    device, LTC on input 2 as the timecode source and the chase on. */
void prepareShow (const orvo::e2e::Session& session)
{
    auto rack = rackTree (1, "Playback");
    rack.setProperty ("input", 1, nullptr);
    rack.setProperty ("output", 0, nullptr);
    rack.setProperty ("gain", 0.0, nullptr);

    std::vector<juce::ValueTree> sceneTrees;

    for (size_t i = 0; i < scenes.size(); ++i)
        sceneTrees.push_back (sceneWithRackGain ("Scene " + juce::String (i + 1), scenes[i].gainDb,
                                                 juce::String (timecode::toString (scenes[i].time))));

    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (writeSession (sessionOf ({ rack }, { sceneTrees[0], sceneTrees[1], sceneTrees[2] }),
                               session.getAutosaveFile()));

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    ASSERT_TRUE (writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("audioDevice", &device);
        orvo::setting::tcSource.writeTo (settings, 10 + 1);
        orvo::setting::tcChase.writeTo (settings, true);
    }));
}

/** Both passes, one after the other, and the sample at which each pass's first frame starts. */
struct Playback
{
    std::vector<float> samples;
    std::vector<size_t> passStarts;
};

Playback ltcWithAJumpBack()
{
    Playback playback;
    LtcLine line;
    line.amplitude = ltcPeak;
    const auto pass = ltcSignal (consecutiveFrames (ltcStart, passFrames, timecode::fps25), fps, line);
    constexpr size_t idleBeforeTheFirstFrame = 240;   // what ltcSignal puts before the first bit

    for (int i = 0; i < 2; ++i)
    {
        playback.passStarts.push_back (playback.samples.size() + idleBeforeTheFirstFrame);
        playback.samples.insert (playback.samples.end(), pass.begin(), pass.end());
    }

    return playback;
}

/** A level that held for a while: the rack gain it matches, from the sample where it began. */
struct LevelStep
{
    int gainIndex;   // into levelsDb
    size_t from;
};

/** The output level in windows shorter than a JACK period, each matched to the nearest of the
    gains the rack can have; runs of at least a few windows of the same gain are its steps. A
    window that matches none (the gain ramp, a period a loaded server left silent) breaks no run. */
std::vector<LevelStep> levelSteps (const std::vector<float>& take, const std::vector<double>& levelsDb)
{
    constexpr size_t window = 128;
    constexpr int windowsToHold = 4;
    constexpr double matchDb = 1.5;
    std::vector<LevelStep> steps;
    int candidate = -1, held = 0;
    size_t candidateFrom = 0;

    for (size_t from = 0; from + window <= take.size(); from += window)
    {
        const auto levelDb = 20.0 * std::log10 (std::max (orvo::e2e::rms (take, from, from + window), 1e-9) / ltcPeak);
        int match = -1;

        for (size_t g = 0; g < levelsDb.size(); ++g)
            if (std::abs (levelDb - levelsDb[g]) < matchDb)
                match = (int) g;

        if (match < 0)
            continue;

        if (match != candidate)
        {
            candidate = match;
            candidateFrom = from;
            held = 0;
        }

        if (++held == windowsToHold && (steps.empty() || steps.back().gainIndex != candidate))
            steps.push_back ({ candidate, candidateFrom });
    }

    return steps;
}
} // namespace

//==============================================================================
TEST (E2eLtcChase, EveryTimedSceneIsRecalledAtItsTimeAndAgainAfterTheLtcJumpsBack)
{
    orvo::e2e::Session session;
    prepareShow (session);
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    orvo::e2e::JackClient jack (session.getJackServerName(), 1);

    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    ASSERT_TRUE (jack.waitForConnection (hostOut1, "system:playback_1")) << session.getHostOutput();
    ASSERT_TRUE (jack.waitForPort (hostIn2));

    const auto playback = std::make_shared<Playback> (ltcWithAJumpBack());
    const auto signal = [playback] (juce::int64 frame)
    {
        return frame < (juce::int64) playback->samples.size() ? playback->samples[(size_t) frame] : 0.0f;
    };
    const auto seconds = (double) playback->samples.size() / ltcSampleRate + 0.5;
    const auto takes = jack.playAndRecord (hostIn2, signal, { hostOut1 }, seconds);
    ASSERT_TRUE (takes.has_value()) << "the take did not complete";

    // The level starts at the rack's own gain, then steps to each scene's gain in turn, twice.
    std::vector<double> levelsDb { 0.0 };
    std::vector<int> expectedSteps { 0 };

    for (size_t i = 0; i < scenes.size(); ++i)
        levelsDb.push_back (scenes[i].gainDb);

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 1; i <= (int) scenes.size(); ++i)
            expectedSteps.push_back (i);

    const auto steps = levelSteps (takes->front(), levelsDb);
    std::vector<int> stepsSeen;

    for (const auto& step : steps)
        stepsSeen.push_back (step.gainIndex);

    ASSERT_EQ (stepsSeen, expectedSteps) << "the rack's gains in the order heard (0: its own, n: scene n)";

    // A scene's time is published when the frame before it has ended, that is where the frame
    // of that time starts in the LTC; the recall follows at the next refresh (a 30 Hz timer),
    // and the output holds it back by a JACK period or two. A loaded machine may delay the
    // refresh: a few frames are allowed. Nothing may come well before the time: the slack of
    // two frames covers the level windows, the gain ramp and the alignment of the take with
    // what was played, which a dummy server running late under a full parallel test run was
    // once seen to shift by about six periods (a recall measured 0.72 frames early).
    constexpr double earliestFrames = -2.0, latestFrames = 6.0;

    for (size_t s = 1; s < steps.size(); ++s)
    {
        const auto pass = (s - 1) / scenes.size();
        const auto& scene = scenes[(s - 1) % scenes.size()];
        const auto framesIn = orvo::frameNumber (scene.time, timecode::fps25) - orvo::frameNumber (ltcStart, timecode::fps25);
        const auto due = playback->passStarts[pass] + (size_t) framesIn * frameSamples;
        const auto lateFrames = ((double) steps[s].from - (double) due) / frameSamples;

        std::cout << "pass " << pass + 1 << ", scene " << (s - 1) % scenes.size() + 1 << " at "
                  << timecode::toString (scene.time) << ": recalled " << juce::String (lateFrames * 1000.0 / fps, 1)
                  << " ms (" << juce::String (lateFrames, 2) << " frames) after its frame began in the LTC"
                  << std::endl;

        EXPECT_GE (lateFrames, earliestFrames) << "scene " << (s - 1) % scenes.size() + 1 << ", pass " << pass + 1;
        EXPECT_LE (lateFrames, latestFrames) << "scene " << (s - 1) % scenes.size() + 1 << ", pass " << pass + 1;
    }

    // The host saves the recalled state when it quits: the last scene's gain, every time kept.
    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));
    const auto saved = juce::parseXML (session.getAutosaveFile());
    ASSERT_NE (saved, nullptr);
    auto* savedRack = saved->getChildByName ("RACK");
    ASSERT_NE (savedRack, nullptr);
    EXPECT_DOUBLE_EQ (savedRack->getDoubleAttribute ("gain"), scenes.back().gainDb);

    auto* savedScenes = saved->getChildByName ("SCENES");
    ASSERT_NE (savedScenes, nullptr);
    ASSERT_EQ (savedScenes->getNumChildElements(), (int) scenes.size());

    for (int i = 0; i < (int) scenes.size(); ++i)
        EXPECT_EQ (savedScenes->getChildElement (i)->getStringAttribute ("tc"), juce::String (timecode::toString (scenes[(size_t) i].time)));
}
