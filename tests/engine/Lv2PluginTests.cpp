// Third-party LV2 plug-ins from the distribution, hosted by the engine while audio runs.

#include "support/EngineFixtures.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <optional>

using orvo::test::EngineHarness;
using orvo::test::RunningDevice;

namespace
{
/** A harness whose format manager knows the LV2 format, feeding stereo pair 0 into one rack. */
class Lv2PluginTest : public testing::Test
{
protected:
    void SetUp() override
    {
        harness.formats.addFormat (new juce::LV2PluginFormat());
    }

    /** The description of an installed plug-in, or none. */
    std::optional<juce::PluginDescription> describe (const juce::String& uri)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        harness.formats.getFormat (0)->findAllTypesForFile (found, uri);

        if (found.isEmpty())
            return {};

        return *found[0];
    }

    EngineHarness harness;
    RackEngine::Rack& rack = harness.addRack (RackEngine::firstInputPair, 0);
};

/** Skips the test when the package providing a bundle is not installed. */
#define SKIP_UNLESS_INSTALLED(bundle, package)                                                  \
    if (! juce::File ("/usr/lib/lv2").getChildFile (bundle).isDirectory())                      \
        GTEST_SKIP() << "the LV2 package " << package << " is not installed (./test installs it)"

float rms (const juce::AudioBuffer<float>& buffer)
{
    return juce::jmax (buffer.getRMSLevel (0, 0, buffer.getNumSamples()),
                       buffer.getRMSLevel (1, 0, buffer.getNumSamples()));
}

/** The largest difference between the output and what a plug-in passing its input through
    unchanged would give: the test signal, summed to mono for a mono plug-in. */
float distanceFromDry (const juce::AudioBuffer<float>& output, bool mono)
{
    float distance = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto dry = mono ? 0.5f * (orvo::test::testSignal (0, i) + orvo::test::testSignal (1, i))
                                  : orvo::test::testSignal (ch, i);
            distance = juce::jmax (distance, std::abs (output.getSample (ch, i) - dry));
        }
    }

    return distance;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

struct Lv2Case
{
    const char* uri;
    const char* bundle;
    const char* package;
    int mainIns, mainOuts;
    bool passesInputThrough;    // with its default settings; otherwise it audibly alters it
};

const Lv2Case lv2Cases[] {
    { "http://drobilla.net/plugins/mda/Delay",    "mda.lv2",     "mda-lv2",     2, 2, false },
    { "http://drobilla.net/plugins/mda/Ambience", "mda.lv2",     "mda-lv2",     2, 2, false },
    { "http://gareus.org/oss/lv2/fil4#stereo",    "fil4.lv2",    "x42-plugins", 2, 2, true },
    { "http://gareus.org/oss/lv2/nodelay",        "nodelay.lv2", "x42-plugins", 1, 1, true },
};

class Lv2PluginProcessing : public Lv2PluginTest,
                            public testing::WithParamInterface<Lv2Case>
{
};
} // namespace

TEST_P (Lv2PluginProcessing, LoadsIntoARackAndProcessesWhileAudioRuns)
{
    const auto& c = GetParam();
    SKIP_UNLESS_INSTALLED (c.bundle, c.package);

    const auto description = describe (c.uri);
    ASSERT_TRUE (description.has_value()) << c.uri << " is installed but the LV2 host does not find it";

    RunningDevice device (harness);
    device.waitForCallbacks (5);

    const auto outcome = orvo::test::loadAndWait (harness.engine, rack, 0, *description);
    ASSERT_TRUE (outcome.completed);
    ASSERT_TRUE (outcome.loaded) << outcome.error;

    ASSERT_NE (rack.slots[0], nullptr);
    EXPECT_EQ (rack.slots[0]->description.fileOrIdentifier, c.uri);
    EXPECT_EQ (rack.slots[0]->mainIns, c.mainIns);
    EXPECT_EQ (rack.slots[0]->mainOuts, c.mainOuts);

    // Long enough for a delay or a reverb tail to have built up.
    device.waitForCallbacks (100);
    const auto output = device.latestOutput();

    ASSERT_TRUE (allFinite (output));
    EXPECT_GT (rms (output), 0.05f) << "the plug-in carries the signal";

    if (c.passesInputThrough)
        EXPECT_LT (distanceFromDry (output, c.mainIns == 1), 1.0e-3f);
    else
        EXPECT_GT (distanceFromDry (output, c.mainIns == 1), 0.01f) << "the effect is heard";
}

INSTANTIATE_TEST_SUITE_P (Distribution, Lv2PluginProcessing, testing::ValuesIn (lv2Cases),
                          [] (const testing::TestParamInfo<Lv2Case>& caseInfo)
                          {
                              return juce::String (caseInfo.param.uri).fromLastOccurrenceOf ("/", false, false)
                                         .replaceCharacter ('#', '_').toStdString();
                          });

// Right after its first blocks this plug-in schedules work, which the framework's LV2 host
// runs on one worker thread shared by all instances; that thread still calls into a removed
// instance for a moment, and does not wait for it when the instance is destroyed. The host
// survives because the engine keeps a removed LV2 instance for a while before destroying it,
// and because the plug-in's binary stays mapped once used.
TEST_F (Lv2PluginTest, ImpulseReverbLoadedAndRemovedTenTimesWhileAudioRuns)
{
    SKIP_UNLESS_INSTALLED ("lsp-plugins.lv2", "lsp-plugins-lv2");

    const auto description = describe ("http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo");
    ASSERT_TRUE (description.has_value());

    RunningDevice device (harness);

    for (int round = 0; round < 10; ++round)
    {
        const auto outcome = orvo::test::loadAndWait (harness.engine, rack, 0, *description);
        ASSERT_TRUE (outcome.loaded) << "round " << round << ": " << outcome.error;

        // One complete callback with the plug-in in it, then out at once, while its work is pending.
        device.waitForCallbacks (2);
        harness.engine.removePlugin (rack, 0);
        orvo::test::pumpMessages (50);
    }

    EXPECT_TRUE (juce::File ("/proc/self/maps").loadFileAsString().contains ("/lsp-plugins.lv2/lsp-plugins-lv2"))
        << "the plug-in's binary stays mapped after its last instance has gone";

    device.waitForCallbacks (10);
    EXPECT_GT (rms (device.latestOutput()), 0.05f) << "the empty rack passes its input again";
}

// With another LV2 plug-in in the show the shared worker thread outlives the removed
// instance, and it takes up whatever work the instance left in its queue.
TEST_F (Lv2PluginTest, ImpulseReverbRemovedRightAfterItsFirstBlockWhileAnotherLv2PluginRuns)
{
    SKIP_UNLESS_INSTALLED ("lsp-plugins.lv2", "lsp-plugins-lv2");
    SKIP_UNLESS_INSTALLED ("mda.lv2", "mda-lv2");

    const auto reverb = describe ("http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo");
    const auto delay = describe ("http://drobilla.net/plugins/mda/Delay");
    ASSERT_TRUE (reverb.has_value() && delay.has_value());

    ASSERT_TRUE (orvo::test::loadAndWait (harness.engine, rack, 1, *delay).loaded);
    RunningDevice device (harness);

    for (int round = 0; round < 50; ++round)
    {
        const auto outcome = orvo::test::loadAndWait (harness.engine, rack, 0, *reverb);
        ASSERT_TRUE (outcome.loaded) << "round " << round << ": " << outcome.error;

        device.waitForCallbacks (1);
        harness.engine.removePlugin (rack, 0);
    }

    device.waitForCallbacks (10);
    EXPECT_GT (rms (device.latestOutput()), 0.05f) << "the delay still carries the signal";
}

// A removed LV2 instance outlives its removal only for the grace period, so a long show
// that swaps plug-ins does not pile them up.
TEST_F (Lv2PluginTest, RetiredInstanceIsKeptAtFirstAndDestroyedOnceItsGracePeriodHasPassed)
{
    SKIP_UNLESS_INSTALLED ("mda.lv2", "mda-lv2");

    const auto description = describe ("http://drobilla.net/plugins/mda/Delay");
    ASSERT_TRUE (description.has_value());

    juce::String error;
    auto instance = harness.formats.createPluginInstance (*description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    orvo::RetiredPlugins retired;
    retired.retire (std::move (instance));
    EXPECT_EQ (retired.getNumWaiting(), 1);

    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return retired.getNumWaiting() == 0; }));
}
