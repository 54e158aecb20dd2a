// Remote control over OSC with the real executable and an OSC peer that is not ours: liblo's
// oscsend sends to the host's receive port, oscdump listens on its feedback port, a bundle is
// sent as bytes written here. OSC is turned on through the settings file before the host starts.

#include "e2e/Harness.h"
#include "e2e/OscClient.h"
#include "engine/Timecode.h"
#include "support/LtcSignals.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "show/TimecodeChase.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

using namespace orvo::test;
using orvo::e2e::OscDump;
using orvo::e2e::oscSend;
namespace timecode = orvo::timecode;

namespace
{
/** The host's receive port and the port its feedback goes to, both free when chosen. */
struct OscPorts
{
    explicit OscPorts (int receivePort = orvo::e2e::freeUdpPort())
        : in (receivePort)
    {
        while (out == in)
            out = orvo::e2e::freeUdpPort();
    }

    const int in;
    int out = in;
};

/** What the feedback reported after the mark, apart from the racks' load reports, which come
    at their own pace (whenever a whole percent changes). */
juce::StringArray reportsSince (const OscDump& feedback, size_t mark)
{
    juce::StringArray reports;

    for (const auto& report : feedback.describeSince (mark))
        if (! report.containsWholeWord ("load") || ! report.startsWith ("/orvorack/rack/"))
            reports.add (report);

    return reports;
}

/** The messages one a line, as a failure shows them. */
juce::String lines (const juce::StringArray& messages)
{
    return messages.joinIntoString ("\n");
}

/** The show as the last autosave, JACK as the audio device, OSC on, and whatever else the
    test puts into the settings. */
void prepareShow (const orvo::e2e::Session& session, const juce::ValueTree& show, const OscPorts& ports,
                  const std::function<void (juce::PropertiesFile&)>& moreSettings = {})
{
    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (writeSession (show, session.getAutosaveFile()));

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    ASSERT_TRUE (writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("audioDevice", &device);

        if (moreSettings != nullptr)
            moreSettings (settings);
    }));

    ASSERT_TRUE (orvo::e2e::enableOscInSettings (session.getSettingsFile(), ports.in, ports.out));
}

/** Starts the host and waits for its first feedback, which ends with the last rack's solo. */
void startHostAndWaitForFeedback (orvo::e2e::Session& session, const OscDump& feedback, int numRacks)
{
    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u) << session.getHostOutput();
    ASSERT_TRUE (feedback.waitForMessage ("/orvorack/rack/" + juce::String (numRacks) + "/solo 0", 0, 10000))
        << lines (reportsSince (feedback, 0));
}

std::unique_ptr<juce::XmlElement> readAutosave (const orvo::e2e::Session& session)
{
    auto xml = juce::parseXML (session.getAutosaveFile());
    return xml != nullptr && xml->hasTagName ("ORVORACK") ? std::move (xml) : nullptr;
}

/** A message to the host, as oscsend takes it, or a datagram of bytes. */
struct Command
{
    Command (const juce::String& addressToSend, const juce::String& typesToSend = {}, const juce::StringArray& argsToSend = {})
        : address (addressToSend), types (typesToSend), args (argsToSend) {}

    explicit Command (const juce::MemoryBlock& bytes) : address ("(datagram)"), datagram (bytes) {}

    juce::String address, types;
    juce::StringArray args;
    juce::MemoryBlock datagram;   // sent instead when not empty
};

bool send (int port, const Command& command)
{
    return command.datagram.isEmpty() ? oscSend (port, command.address, command.types, command.args)
                                      : orvo::e2e::sendDatagram (port, command.datagram);
}

/** A command and the feedback it brings, in one tick: one message after the other. */
struct Step
{
    Command command;
    juce::StringArray reported;
};

bool containsInARow (const juce::StringArray& messages, const juce::StringArray& run)
{
    for (int i = 0; i + run.size() <= messages.size(); ++i)
        if (juce::StringArray (messages.begin() + i, run.size()) == run)
            return true;

    return false;
}

/** Sends each command once the feedback of the one before has arrived. */
void perform (const OscDump& feedback, int port, const std::vector<Step>& steps)
{
    for (const auto& step : steps)
    {
        const auto stepMark = feedback.mark();
        ASSERT_TRUE (send (port, step.command)) << step.command.address;

        if (! step.reported.isEmpty())
        {
            ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return containsInARow (reportsSince (feedback, stepMark), step.reported); }, 5000))
                << "after " << step.command.address << " expected:\n" << lines (step.reported)
                << "\nreceived:\n" << lines (reportsSince (feedback, stepMark));
        }
    }
}

using orvo::e2e::oscBundleBytes;
using orvo::e2e::oscMessageBytes;
} // namespace

//==============================================================================
TEST (E2eOscRemote, PingAndTheSceneCommandsAnswerWithTheCurrentScene)
{
    orvo::e2e::Session session;
    const OscPorts ports;
    prepareShow (session, sessionOf ({ rackTree (1, "Vox") },
                                     { sceneWithRackGain ("Intro", 0.0), sceneWithRackGain ("Verse", -6.0),
                                       sceneWithRackGain ("Chorus", -12.0) }), ports);
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const OscDump feedback (session, ports.out);
    startHostAndWaitForFeedback (session, feedback, 1);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    auto mark = feedback.mark();
    ASSERT_TRUE (oscSend (ports.in, "/orvorack/ping"));
    ASSERT_TRUE (feedback.waitForMessage ("/orvorack/pong", mark));

    // Each command moves the current scene; the host reports where it went.
    const auto current = [] (const juce::String& scene) { return "/orvorack/scene/current " + scene; };
    const std::vector<Step> steps {
        { { "/orvorack/scene/recall", "i", { "2" } }, { current ("2 Verse") } },
        { { "/orvorack/scene/next" }, { current ("3 Chorus") } },
        { { "/orvorack/scene/prev" }, { current ("2 Verse") } },
        { { "/orvorack/scene/name", "s", { "INTRO" } }, { current ("1 Intro") } },
        // The mute-all and the nested bundle's step, both at once.
        { Command (oscBundleBytes ({ oscMessageBytes ("/orvorack/muteall", { 1 }),
                                   oscBundleBytes ({ oscMessageBytes ("/orvorack/scene/next") }) })),
          { current ("2 Verse"), "/orvorack/muteall 1" } },
        { { "/orvorack/scene/recall", "f", { "1.0" } }, { current ("1 Intro") } },
        // In order: to scene 3, then back one. (The other way round would end on scene 3.)
        { Command (oscBundleBytes ({ oscMessageBytes ("/orvorack/scene/recall", { 3 }),
                                   oscBundleBytes ({ oscMessageBytes ("/orvorack/scene/prev") }) })),
          { current ("2 Verse") } },
        { { "/orvorack/scene/store" }, { current ("4 Scene 4") } },
    };

    mark = feedback.mark();
    perform (feedback, ports.in, steps);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    // Each scene reached was reported once; no scene passed through on the way (the bundles').
    juce::StringArray scenesExpected, scenesReported;

    for (const auto& step : steps)
        scenesExpected.add (step.reported[0]);

    for (auto& message : reportsSince (feedback, mark))
        if (message.startsWith (current ({})))
            scenesReported.add (message);

    EXPECT_EQ (lines (scenesReported), lines (scenesExpected));
    EXPECT_EQ (feedback.receivedWith ("/orvorack/muteall").size(), 2u) << "0 at the start, then 1";

    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));
    const auto saved = readAutosave (session);
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->getBoolAttribute ("muteAll"));
    ASSERT_NE (saved->getChildByName ("SCENES"), nullptr);
    EXPECT_EQ (saved->getChildByName ("SCENES")->getNumChildElements(), 4);
}

//==============================================================================
TEST (E2eOscRemote, RackControlsChangeTheHostAndComeBackOnce)
{
    orvo::e2e::Session session;
    const OscPorts ports;
    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 0), nullptr);
    prepareShow (session, sessionOf ({ vox, rackTree (2, "Keys") }), ports, [] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", pluginListXml ({ gainPlugin() }).get());
    });
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const OscDump feedback (session, ports.out);
    startHostAndWaitForFeedback (session, feedback, 2);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    const std::vector<Step> steps {
        { { "/orvorack/rack/2/gain", "f", { "-6.5" } }, { "/orvorack/rack/2/gain -6.50" } },
        { { "/orvorack/rack/1/mute", "i", { "1" } }, { "/orvorack/rack/1/mute 1" } },
        { { "/orvorack/rack/2/solo", "i", { "1" } }, { "/orvorack/rack/2/solo 1" } },
        { { "/orvorack/rack/1/slot/1/bypass", "i", { "1" } }, {} },   // not part of the feedback
        { { "/orvorack/muteall", "i", { "1" } }, { "/orvorack/muteall 1" } },
        // Reported at a later tick than every change before it: anything reported twice
        // would have come by then.
        { { "/orvorack/rack/1/gain", "s", { "-3" } }, { "/orvorack/rack/1/gain -3.00" } },
    };

    const auto mark = feedback.mark();
    perform (feedback, ports.in, steps);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    juce::StringArray expected;

    for (const auto& step : steps)
        expected.addArray (step.reported);

    EXPECT_EQ (lines (reportsSince (feedback, mark)), lines (expected));

    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));
    const auto saved = readAutosave (session);
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->getBoolAttribute ("muteAll"));

    const auto* savedVox = saved->getChildByAttribute ("id", "1");
    const auto* savedKeys = saved->getChildByAttribute ("id", "2");
    ASSERT_NE (savedVox, nullptr);
    ASSERT_NE (savedKeys, nullptr);
    EXPECT_DOUBLE_EQ (savedVox->getDoubleAttribute ("gain"), -3.0);
    EXPECT_TRUE (savedVox->getBoolAttribute ("mute"));
    EXPECT_FALSE (savedVox->getBoolAttribute ("solo"));
    ASSERT_NE (savedVox->getChildByName ("SLOT"), nullptr);
    EXPECT_TRUE (savedVox->getChildByName ("SLOT")->getBoolAttribute ("bypass"));
    EXPECT_DOUBLE_EQ (savedKeys->getDoubleAttribute ("gain"), -6.5);
    EXPECT_FALSE (savedKeys->getBoolAttribute ("mute"));
    EXPECT_TRUE (savedKeys->getBoolAttribute ("solo"));
}

//==============================================================================
namespace
{
constexpr int fps = 25;
const timecode::Time ltcStart { 1, 0, 1, 0 };
constexpr int ltcFrames = 6 * fps;
const timecode::Time sceneTimes[] { { 1, 0, 2, 0 }, { 1, 0, 4, 0 }, { 1, 0, 6, 0 } };

int frameOf (const timecode::Time& time)
{
    return orvo::frameNumber (time, timecode::fps25);
}

/** The frame a "/orvorack/tc" message reports; -1 when its text is not a time. */
int reportedFrame (const orvo::e2e::ReceivedOsc& message)
{
    timecode::Time time;
    return message.types == "s" && timecode::parse (message.args[0].toString().toStdString(), time) ? frameOf (time) : -1;
}
} // namespace

TEST (E2eOscRemote, TimecodeIsReportedWhileLtcPlaysAndTheChasesRecallsFollow)
{
    orvo::e2e::Session session;
    const OscPorts ports;
    const auto show = sessionOf ({ rackTree (1, "Playback") },
                                 { sceneTree ("Scene 1", juce::String (timecode::toString (sceneTimes[0]))),
                                   sceneTree ("Scene 2", juce::String (timecode::toString (sceneTimes[1]))),
                                   sceneTree ("Scene 3", juce::String (timecode::toString (sceneTimes[2]))) });
    prepareShow (session, show, ports, [] (juce::PropertiesFile& settings)
    {
        settings.setValue ("tcSource", 10 + 1);   // LTC on input 2
        settings.setValue ("tcChase", true);
    });
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const OscDump feedback (session, ports.out);
    orvo::e2e::JackClient jack (session.getJackServerName(), 0);
    startHostAndWaitForFeedback (session, feedback, 1);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    const juce::String hostIn2 ("Orvo Rack:in_2");
    ASSERT_TRUE (jack.waitForPort (hostIn2));
    const auto ltc = std::make_shared<std::vector<float>> (ltcSignal (consecutiveFrames (ltcStart, ltcFrames, timecode::fps25), fps));
    const auto signal = [ltc] (juce::int64 frame) { return frame < (juce::int64) ltc->size() ? (*ltc)[(size_t) frame] : 0.0f; };

    // Half a second of silence after the LTC: the reports have stopped by the end of the take.
    const auto mark = feedback.mark();
    ASSERT_TRUE (jack.playAndRecord (hostIn2, signal, {}, (double) ltc->size() / ltcSampleRate + 0.5).has_value());
    const auto afterTheTake = feedback.mark();
    ASSERT_TRUE (oscSend (ports.in, "/orvorack/ping"));
    ASSERT_TRUE (feedback.waitForMessage ("/orvorack/pong", afterTheTake));

    const auto messages = feedback.since (mark);
    std::vector<orvo::e2e::ReceivedOsc> reports;

    for (auto& message : messages)
        if (message.address == "/orvorack/tc")
            reports.push_back (message);

    ASSERT_GE (reports.size(), 20u) << lines (reportsSince (feedback, mark));
    EXPECT_TRUE (std::none_of (messages.begin() + (std::ptrdiff_t) (afterTheTake - mark), messages.end(),
                               [] (auto& m) { return m.address == "/orvorack/tc"; }))
        << "reports went on after the LTC had stopped";

    // 7 to 10 a second.
    const auto seconds = reports.back().arrivalSeconds - reports.front().arrivalSeconds;
    const auto perSecond = (double) (reports.size() - 1) / seconds;
    std::cout << reports.size() << " timecode reports in " << juce::String (seconds, 2) << " s: "
              << juce::String (perSecond, 2) << " a second" << std::endl;
    EXPECT_GE (perSecond, 7.0);
    EXPECT_LE (perSecond, 10.0);

    // The end of the LTC's last frame is reported, and once the LTC has stopped, for less
    // than 250 ms more.
    const auto endFrame = frameOf (ltcStart) + ltcFrames;
    const auto running = (size_t) std::distance (reports.begin(), std::find_if (reports.begin(), reports.end(),
                                                 [&] (auto& r) { return reportedFrame (r) == endFrame; })) + 1;
    ASSERT_LE (running, reports.size()) << "the end of the LTC was not reported";
    EXPECT_LT (reports.back().arrivalSeconds - reports[running - 1].arrivalSeconds, 0.3);

    // While it ran, each report is a later time of the LTC, and the times follow the clock at
    // which they arrived at 25 frames a second. A report is a frame behind when it was made
    // (a frame is published when it has ended) and a tick may wait for a loaded message
    // thread, and a loaded dummy server runs its cycles late and then catches up: eight frames
    // of slack on either side of the line that fits the reports best (on two cores, reports
    // were seen 4.4 frames off it).
    double offset = 0.0;

    for (size_t i = 0; i < running; ++i)
        offset += (reportedFrame (reports[i]) - reports[i].arrivalSeconds * fps) / (double) running;

    for (size_t i = 0; i < running; ++i)
    {
        const auto frame = reportedFrame (reports[i]);
        ASSERT_GE (frame, frameOf (ltcStart)) << reports[i].describe();
        EXPECT_NEAR (frame, reports[i].arrivalSeconds * fps + offset, 8.0) << reports[i].describe();

        if (i > 0)
        {
            EXPECT_GT (frame, reportedFrame (reports[i - 1])) << reports[i - 1].describe() << ", then " << reports[i].describe();
        }
    }

    // The chase recalled each scene once, in order, at the refresh whose timecode reached its
    // time: every report before the recall's came earlier, the next one not.
    std::vector<size_t> recalls;

    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].address == "/orvorack/scene/current")
            recalls.push_back (i);

    ASSERT_EQ (recalls.size(), std::size (sceneTimes)) << lines (reportsSince (feedback, mark));

    for (size_t s = 0; s < recalls.size(); ++s)
    {
        const auto& recall = messages[recalls[s]];
        EXPECT_EQ (recall.describe(), "/orvorack/scene/current " + juce::String (s + 1) + " Scene " + juce::String (s + 1));

        const auto due = frameOf (sceneTimes[s]);
        const auto before = std::find_if (messages.rbegin() + (std::ptrdiff_t) (messages.size() - recalls[s]), messages.rend(),
                                          [] (auto& m) { return m.address == "/orvorack/tc"; });
        const auto after = std::find_if (messages.begin() + (std::ptrdiff_t) recalls[s], messages.end(),
                                         [] (auto& m) { return m.address == "/orvorack/tc"; });
        ASSERT_NE (before, messages.rend());
        ASSERT_NE (after, messages.end());
        EXPECT_LE (reportedFrame (*before), due) << "before scene " << s + 1 << ": " << before->describe();
        EXPECT_GE (reportedFrame (*after), due) << "after scene " << s + 1 << ": " << after->describe();
    }
}

//==============================================================================
// The second host's status text ("Port N unavailable") is shown in its OSC window only, and
// is checked where the receiver is made (tests/osc). From outside, what it means is seen:
// the second host runs on, and every message sent to the port still reaches the first.
TEST (E2eOscRemote, ASecondHostOnTheSameReceivePortRunsOnAndTheFirstKeepsTheMessages)
{
    orvo::e2e::Session first;
    orvo::e2e::SessionOptions withoutAudio;
    withoutAudio.startJackServer = false;
    orvo::e2e::Session second (withoutAudio);

    const OscPorts firstPorts;
    prepareShow (first, sessionOf ({ rackTree (1, "Vox") }), firstPorts);
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const OscDump firstFeedback (first, firstPorts.out);
    startHostAndWaitForFeedback (first, firstFeedback, 1);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    const OscPorts secondPorts (firstPorts.in);
    prepareShow (second, sessionOf ({ rackTree (1, "Keys") }), secondPorts);
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    const OscDump secondFeedback (second, secondPorts.out);
    startHostAndWaitForFeedback (second, secondFeedback, 1);   // its feedback works without the port
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    const auto firstMark = firstFeedback.mark(), secondMark = secondFeedback.mark();
    const std::vector<Step> steps {
        { { "/orvorack/ping" }, { "/orvorack/pong" } },
        { { "/orvorack/rack/1/gain", "f", { "-9" } }, { "/orvorack/rack/1/gain -9.00" } },
        { { "/orvorack/ping" }, { "/orvorack/pong" } },
    };
    perform (firstFeedback, firstPorts.in, steps);
    ASSERT_FALSE (testing::Test::HasFatalFailure());

    EXPECT_EQ (lines (reportsSince (firstFeedback, firstMark)), "/orvorack/pong\n/orvorack/rack/1/gain -9.00\n/orvorack/pong");
    EXPECT_EQ (lines (reportsSince (secondFeedback, secondMark)), "")
        << "the second host received messages meant for the first";
    // Its OSC window, with the status, opens beside the main window; the screenshot shows it.
    const auto window = second.findHostWindow();
    const auto oscButton = orvo::layout::header::oscButton.getCentre();
    ASSERT_TRUE (second.clickInWindow (window, oscButton.x, oscButton.y));
    unsigned long oscWindow = 0;
    EXPECT_TRUE (orvo::e2e::waitUntil ([&] { return (oscWindow = second.findHostWindowNamed ("OSC")) != 0; }, 10000));
    second.takeScreenshot ("second-host-osc-window");

    ASSERT_TRUE (second.isHostRunning());
    ASSERT_TRUE (second.quitNormally (second.findHostWindow()));
    ASSERT_TRUE (first.quitNormally (first.findHostWindow()));
}
