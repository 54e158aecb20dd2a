// The host's own JACK MIDI input with the real executable: a JACK client of the tests sends
// Program Change and MIDI Time Code into "Orvo Rack MIDI:midi_in", and the port survives a
// server that is absent at start or killed while the host runs.

#include "e2e/Harness.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace orvo::test;
using Messages = std::vector<std::vector<juce::uint8>>;

namespace
{
const juce::String midiIn { "Orvo Rack MIDI:midi_in" };
constexpr double sceneOneGainDb = -6.0, sceneTwoGainDb = -20.0;

/** One rack at 0 dB and two scenes that give it different gains, restored at start, with
    MIDI Time Code as the timecode source. */
void prepareShow (const orvo::e2e::Session& session)
{
    const auto show = sessionOf ({ rackTree (1, "Vox") },
                                 { sceneWithRackGain ("Scene 1", sceneOneGainDb), sceneWithRackGain ("Scene 2", sceneTwoGainDb) });
    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (writeSession (show, session.getAutosaveFile()));
    ASSERT_TRUE (writeSettingsFile (session.getSettingsFile(), [] (juce::PropertiesFile& settings)
    {
        settings.setValue ("tcSource", 2);
    }));
}

/** The autosave's gain of the rack, and the time of each scene ("" when it has none). */
struct SavedShow
{
    double rackGainDb = 0.0;
    juce::StringArray sceneTimes;
};

std::optional<SavedShow> readAutosave (const orvo::e2e::Session& session)
{
    const auto xml = juce::parseXML (session.getAutosaveFile());
    auto* rack = xml != nullptr ? xml->getChildByName ("RACK") : nullptr;

    if (rack == nullptr)
        return std::nullopt;

    SavedShow show;
    show.rackGainDb = rack->getDoubleAttribute ("gain");

    if (auto* scenes = xml->getChildByName ("SCENES"))
        for (auto* scene : scenes->getChildIterator())
            show.sceneTimes.add (scene->getStringAttribute ("tc"));

    return show;
}

juce::uint8 programChange (int channel)
{
    return (juce::uint8) (0xc0 | (channel - 1));
}

/** The eight quarter frames of one cycle that starts at the time, at the MTC rate code. */
Messages quarterFrames (int hours, int minutes, int seconds, int frames, int rateCode)
{
    const int values[] { frames & 0x0f, frames >> 4, seconds & 0x0f, seconds >> 4,
                         minutes & 0x0f, minutes >> 4, hours & 0x0f, (hours >> 4) | (rateCode << 1) };
    Messages messages;

    for (int piece = 0; piece < 8; ++piece)
        messages.push_back ({ 0xf1, (juce::uint8) ((piece << 4) | values[piece]) });

    return messages;
}

/** Clicks SET TC, which gives the current scene the reader's time, until the autosave shows
    the scene times asked for: a recall reaches the window asynchronously. The clicks are
    more than the autosave's 2 s apart (each click arms it again). */
bool clickSetTcUntilTheAutosaveShows (orvo::e2e::Session& session, const std::function<bool (const juce::StringArray&)>& sceneTimesWanted)
{
    const auto window = session.findHostWindow();
    const auto size = session.getWindowGeometry (window);

    return orvo::e2e::waitUntil ([&]
    {
        const auto setTc = orvo::layout::scenePanel::setTcButton (size.width, size.height).getCentre();
        session.clickInWindow (window, setTc.x, setTc.y);
        const auto show = readAutosave (session);
        return show.has_value() && sceneTimesWanted (show->sceneTimes);
    }, 30000, 3000);
}
} // namespace

//==============================================================================
TEST (E2eJackMidi, ProgramChangeRecallsTheSceneAndTheQuarterFramesReachTheTimecodeReader)
{
    orvo::e2e::Session session;
    prepareShow (session);
    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);

    orvo::e2e::JackClient probe (session.getJackServerName(), 0);
    ASSERT_TRUE (probe.waitForPort (midiIn)) << session.getHostOutput();

    // Program Change 1 on channel 5 (any channel counts) recalls the second scene; then three
    // quarter-frame cycles at 25 fps, from 01:02:03:04 on, two frames apart. A cycle is two
    // frames old when its last piece arrives, so each assembles to its time plus two frames.
    // (A loaded dummy server may skip a period and the events in it: the recall is sent twice,
    // and any of the cycles will do.)
    Messages messages { { programChange (5), 1 }, { programChange (5), 1 } };

    for (const auto frames : { 4, 6, 8 })
        for (auto& message : quarterFrames (1, 2, 3, frames, 1))
            messages.push_back (message);

    const juce::StringArray assembledTimes { "01:02:03:06", "01:02:03:08", "01:02:03:10" };
    ASSERT_TRUE (probe.sendMidi (midiIn, messages));

    // SET TC gives the current scene the reader's time: that of the second scene proves the
    // recall, and a time of the cycles proves the quarter frames reached the reader.
    const auto setTcTaken = clickSetTcUntilTheAutosaveShows (session, [&] (const juce::StringArray& times)
    {
        return times.size() == 2 && times[0].isEmpty() && assembledTimes.contains (times[1]);
    });

    ASSERT_TRUE (setTcTaken) << session.getAutosaveFile().loadFileAsString();
    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));

    const auto saved = readAutosave (session);
    ASSERT_TRUE (saved.has_value());
    EXPECT_DOUBLE_EQ (saved->rackGainDb, sceneTwoGainDb) << "the rack has the gain of the second scene";
}

TEST (E2eJackMidi, ThePortOpensWhenAServerAppearsAndComesBackAfterTheServerWasKilled)
{
    orvo::e2e::SessionOptions options;
    options.startJackServer = false;
    orvo::e2e::Session session (options);
    prepareShow (session);
    session.startHost();
    ASSERT_NE (session.waitForHostWindow(), 0u);
    EXPECT_TRUE (session.isHostRunning());

    const auto startServerAndWaitForThePort = [&session]
    {
        // The host's clients open while this lock is held: see JackClientOpenLock.
        const orvo::e2e::JackClientOpenLock lock;
        session.startJackServer();
        const orvo::e2e::JackClient probe (session.getJackServerName(), 0);
        return probe.waitForPort (midiIn);
    };

    ASSERT_TRUE (startServerAndWaitForThePort()) << "no server at start: " << session.getHostOutput();

    session.stopJackServer (SIGKILL);
    ASSERT_TRUE (startServerAndWaitForThePort()) << "server killed and started again: " << session.getHostOutput();
    EXPECT_TRUE (session.isHostRunning());

    // The reopened port works: Program Change 0 recalls the first scene, to which SET TC
    // then gives the reader's time (no timecode has come: zero).
    {
        orvo::e2e::JackClient probe (session.getJackServerName(), 0);
        ASSERT_TRUE (probe.sendMidi (midiIn, { { programChange (1), 0 } }));
    }

    ASSERT_TRUE (clickSetTcUntilTheAutosaveShows (session, [] (const juce::StringArray& times)
    {
        return times == juce::StringArray { "00:00:00:00", "" };
    })) << session.getAutosaveFile().loadFileAsString();
    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));

    const auto saved = readAutosave (session);
    ASSERT_TRUE (saved.has_value());
    EXPECT_DOUBLE_EQ (saved->rackGainDb, sceneOneGainDb);
}
