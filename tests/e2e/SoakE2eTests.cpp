// The soak: the real host on a JACK dummy server at 64 frames runs 16 racks of LV2 plug-ins
// while a remote control recalls a scene ten times a second and plug-ins are replaced and
// moved every few seconds. It stays up, its resident memory levels off, and what came late
// is counted: the server's xruns and the host's own late callbacks, both reported.
//
// ./test runs it for 40 s; ORVO_SOAK_SECONDS sets the length (README: the long form). The
// figures are printed, not judged: on a shared machine a late period says as much about the
// machine's load as about the host, which is why the server's xruns are also counted for 10 s
// before the host starts.

#include "e2e/ShowDriver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

namespace
{
using orvo::e2e::HostDriver;

constexpr int soakSecondsInTestRun = 40;
constexpr int sampleEveryMs = 10000, recallEveryMs = 100, baselineMs = 10000;
const orvo::e2e::ShowPlan soakShow { 16, 3, 20 };   // plug-ins in slots 1, 3 and 5 of every rack

int soakSeconds()
{
    const auto asked = juce::SystemStats::getEnvironmentVariable ("ORVO_SOAK_SECONDS", {}).getIntValue();
    return asked > 0 ? juce::jmin (asked, 24 * 3600) : soakSecondsInTestRun;
}

/** The resident memory of a process in kilobytes; 0 when it has gone. */
juce::int64 residentKilobytes (pid_t pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();

    for (auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

/** How often the JACK server's log names each client as not finished in time at an xrun. */
juce::String clientsNotFinished (const orvo::e2e::Session& session)
{
    std::map<juce::String, int> counts;

    for (auto& line : juce::StringArray::fromLines (session.getArtefactFolder().getChildFile ("jackd.log").loadFileAsString()))
        if (line.contains ("XRun: client = "))
            ++counts[line.fromFirstOccurrenceOf ("client = ", false, false).upToFirstOccurrenceOf (" was not", false, false)];

    juce::StringArray text;

    for (auto& [client, count] : counts)
        text.add ("\"" + client + "\" " + juce::String (count));

    return text.isEmpty() ? juce::String ("none") : text.joinIntoString (", ");
}

/** Recalls the show's scenes in turn over OSC, on a thread of its own, at a steady rate. */
class SceneRecaller
{
public:
    SceneRecaller (int port, int numScenes)
        : remote (port), thread ([this, numScenes] { run (numScenes); })
    {
    }

    ~SceneRecaller()
    {
        stop = true;
        thread.join();
    }

    int getRecallsSent() const noexcept     { return sent.load(); }

private:
    void run (int numScenes)
    {
        auto next = juce::Time::getMillisecondCounterHiRes();

        for (int n = 0; ! stop; ++n)
        {
            if (remote.send (juce::OSCMessage ("/orvorack/scene/recall", 1 + n % numScenes)))
                ++sent;

            next += recallEveryMs;
            juce::Time::waitForMillisecondCounter ((juce::uint32) next);
        }
    }

    orvo::e2e::OscRemoteControl remote;
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::thread thread;
};

/** The plug-ins of the rows the driver reaches, as the soak has changed them: "Delay",
    "Ambience", or empty for an empty slot. */
using VisibleChains = std::array<std::array<juce::String, 8>, HostDriver::visibleRows>;

/** Replaces or moves a random plug-in of the visible rows; keeps the chains in step. */
void changeAPlugin (HostDriver& driver, juce::Random& random, VisibleChains& chains)
{
    const auto rack = random.nextInt (HostDriver::visibleRows);
    auto& slots = chains[(size_t) rack];
    juce::Array<int> loaded;

    for (int i = 0; i < 8; ++i)
        if (slots[(size_t) i].isNotEmpty())
            loaded.add (i);

    const auto slot = loaded[random.nextInt (loaded.size())];

    if (random.nextBool())
    {
        const auto delay = random.nextBool();

        if (driver.replacePlugin (rack, slot, delay))
            slots[(size_t) slot] = delay ? "Delay" : "Ambience";

        return;
    }

    const auto right = slot == 0 || (slot < 7 && random.nextBool());

    if (driver.movePlugin (rack, slot, right))
        std::swap (slots[(size_t) slot], slots[(size_t) (right ? slot + 1 : slot - 1)]);
}

/** The plug-ins of the first rows in a session file, as the soak keeps them. */
VisibleChains chainsInFile (const juce::File& file)
{
    VisibleChains chains {};

    if (const auto xml = juce::parseXML (file))
    {
        int row = 0;

        for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
        {
            if (row == HostDriver::visibleRows)
                break;

            for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
                if (const auto index = slot->getIntAttribute ("index", -1); juce::isPositiveAndBelow (index, 8))
                    chains[(size_t) row][(size_t) index] = slot->getStringAttribute ("uid").contains ("Delay") ? "Delay" : "Ambience";

            ++row;
        }
    }

    return chains;
}
} // namespace

TEST (E2eSoak, SixteenRacksOfLv2PluginsUnderSceneRecallsAndPluginChangesAtSixtyFourFrames)
{
    orvo::e2e::SessionOptions options;
    options.periodFrames = 64;
    orvo::e2e::Session session (options);

    const orvo::e2e::Lv2Plugins plugins;
    const auto showFile = session.getHome().getChildFile ("Documents/Soak.orvorack");
    const auto oscPort = orvo::e2e::freeUdpPort();
    orvo::e2e::writeShowFiles (session, orvo::e2e::makeShow (plugins, soakShow), showFile, plugins, oscPort);
    auto chains = chainsInFile (session.getAutosaveFile());

    // The server's xruns before the host starts tell what the machine's load alone costs.
    orvo::e2e::JackClient observer (session.getJackServerName(), 0);
    juce::Thread::sleep (baselineMs);
    const auto xrunsBeforeHost = observer.getXrunCount();

    const auto versionBefore = orvo::e2e::fileVersion (session.getAutosaveFile());
    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (orvo::e2e::waitForAutosave (session, versionBefore)) << "the show did not load";
    const auto xrunsAtSoakStart = observer.getXrunCount();

    HostDriver driver (session, window);
    juce::Random random (1401);
    std::vector<juce::int64> residentKb;
    int changes = 0;
    const auto seconds = soakSeconds();

    {
        const SceneRecaller recaller (oscPort, soakShow.scenes);
        const auto start = juce::Time::getMillisecondCounter();
        auto nextSample = start, nextChange = start + 2000;

        for (auto now = start; now - start < (juce::uint32) seconds * 1000; now = juce::Time::getMillisecondCounter())
        {
            ASSERT_TRUE (session.isHostRunning()) << "the host ended after " << (now - start) / 1000 << " s";

            if (now >= nextSample)
            {
                residentKb.push_back (residentKilobytes (session.getHost().getPid()));
                nextSample += sampleEveryMs;
            }

            if (now >= nextChange)
            {
                changeAPlugin (driver, random, chains);
                ++changes;
                nextChange = juce::Time::getMillisecondCounter() + 2000 + (juce::uint32) random.nextInt (3000);
            }

            juce::Thread::sleep (50);
        }

        std::cout << "Soak: " << seconds << " s, " << recaller.getRecallsSent() << " scene recalls sent, " << changes
                  << " plug-in replacements and moves" << std::endl;
    }

    const auto xrunsInSoak = observer.getXrunCount() - xrunsAtSoakStart;
    ASSERT_TRUE (session.quitNormally (session.findHostWindow()));

    juce::StringArray samples;

    for (auto kb : residentKb)
        samples.add (juce::String (kb / 1024.0, 1));

    juce::String late;

    for (auto& line : juce::StringArray::fromLines (session.getHostOutput()))
        if (line.contains ("audio callbacks took longer than their period"))
            late = line.fromFirstOccurrenceOf ("Orvo Rack: ", false, false);

    std::cout << "Soak: resident MB every " << sampleEveryMs / 1000 << " s: " << samples.joinIntoString (" ") << std::endl
              << "Soak: JACK xruns: " << xrunsBeforeHost << " in the " << baselineMs / 1000 << " s before the host started, "
              << xrunsAtSoakStart - xrunsBeforeHost << " while it started and loaded the show, " << xrunsInSoak
              << " in the soak; the server's log names the client not finished: " << clientsNotFinished (session) << std::endl
              << "Soak: the host: " << late << std::endl;
    RecordProperty ("residentMB", samples.joinIntoString (" ").toStdString());
    RecordProperty ("xruns", xrunsInSoak);
    RecordProperty ("lateCallbacks", late.toStdString());

    // Past the first minute's growth (plug-ins and scenes settling in), memory levels off.
    ASSERT_GE (residentKb.size(), 3u);
    EXPECT_LT (residentKb.back() - residentKb[2], (juce::int64) 64 * 1024) << samples.joinIntoString (" ");

    // Every replacement and move the driver made is in the final autosave.
    EXPECT_EQ (chainsInFile (session.getAutosaveFile()), chains);
    EXPECT_TRUE (late.isNotEmpty()) << "the host did not report its late callbacks at exit";
}
