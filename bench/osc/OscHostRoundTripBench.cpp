// The scene recall round trip against the real executable: build/orvorack in a session of the
// end-to-end harness (its own X server, window manager and JACK dummy server at 48 kHz, 256
// frames), restored with 16 racks of 4 test VST3 gain plug-ins, OSC on through its settings
// file; liblo's oscdump receives the feedback and stamps its arrival with the system clock,
// the recall goes out as a datagram stamped with the same clock.

#include "e2e/Harness.h"
#include "e2e/OscClient.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
constexpr int numRacks = 16;
constexpr int pluginsPerRack = 4;
constexpr int numScenes = 4;
constexpr int recalls = 200;

/** The system clock in seconds since 1900, as OSC time tags (and oscdump) count. */
double ntpSecondsNow()
{
    constexpr double secondsFrom1900To1970 = 2208988800.0;
    return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count() + secondsFrom1900To1970;
}

/** 16 racks on input pair 1, each with four gain plug-ins set apart, as the last autosave;
    JACK as the device; OSC on. */
bool prepareShow (const orvo::e2e::Session& session, int inPort, int outPort)
{
    juce::ValueTree show ("ORVORACK");
    show.setProperty ("version", 1, nullptr);

    for (int r = 1; r <= numRacks; ++r)
    {
        auto rack = orvo::test::rackTree (r, "Rack " + juce::String (r));
        rack.setProperty ("input", 1000, nullptr);

        for (int s = 0; s < pluginsPerRack; ++s)
            rack.appendChild (orvo::test::slotTree (orvo::test::gainPlugin(), s, orvo::test::gainStateText (0.2f * (float) (s + 1))), nullptr);

        show.appendChild (rack, nullptr);
    }

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    return session.getSettingsFolder().createDirectory()
        && orvo::test::writeSession (show, session.getAutosaveFile())
        && orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
           {
               settings.setValue ("audioDevice", &device);
               settings.setValue ("pluginList", orvo::test::pluginListXml ({ orvo::test::gainPlugin() }).get());
           })
        && orvo::e2e::enableOscInSettings (session.getSettingsFile(), inPort, outPort);
}

juce::String currentSceneMessage (int scene)
{
    return "/orvorack/scene/current " + juce::String (scene) + " Scene " + juce::String (scene);
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}
} // namespace

// Target: the worst of 200 at most one refresh tick (33 ms) plus 5 ms. Counters in ms.
static void oscHostSceneRoundTrip (benchmark::State& state)
{
    try
    {
        orvo::e2e::Session session;
        const auto inPort = orvo::e2e::freeUdpPort();
        auto outPort = inPort;

        while (outPort == inPort)
            outPort = orvo::e2e::freeUdpPort();

        if (! prepareShow (session, inPort, outPort))
        {
            state.SkipWithError ("the show could not be written");
            return;
        }

        const orvo::e2e::OscDump feedback (session, outPort);
        session.startHost();

        if (session.waitForHostWindow() == 0 || ! feedback.waitFor ("/orvorack/rack/16/solo", 1, 20000))
        {
            state.SkipWithError ("the host did not start with its feedback");
            return;
        }

        // The plug-ins are created after the window shows; the scenes are stored once they
        // run (a generous wait: the host says nothing when its session has loaded).
        std::this_thread::sleep_for (std::chrono::seconds (5));

        for (int s = 1; s <= numScenes; ++s)
        {
            const auto mark = feedback.mark();
            orvo::e2e::oscSend (inPort, "/orvorack/rack/1/gain", "f", { juce::String (-3 * s) });
            orvo::e2e::oscSend (inPort, "/orvorack/scene/store");

            if (! feedback.waitForMessage (currentSceneMessage (s), mark))
            {
                state.SkipWithError ("a scene was not stored");
                return;
            }
        }

        std::vector<double> roundTrips;

        for (auto _ : state)
        {
            for (int i = 0; i < recalls; ++i)
            {
                const auto scene = i % numScenes + 1;   // never the current one
                const auto expected = currentSceneMessage (scene);
                const auto mark = feedback.mark();
                const auto sentSeconds = ntpSecondsNow();
                orvo::e2e::sendDatagram (inPort, orvo::e2e::oscMessageBytes ("/orvorack/scene/recall", { scene }));

                if (! orvo::e2e::waitUntil ([&] { return feedback.describeSince (mark).contains (expected); }, 5000, 1))
                {
                    state.SkipWithError ("a recall was not reported back");
                    return;
                }

                for (const auto& message : feedback.since (mark))
                    if (message.describe() == expected)
                    {
                        roundTrips.push_back ((message.arrivalSeconds - sentSeconds) * 1000.0);
                        break;
                    }
            }
        }

        state.counters["median_ms"] = median (roundTrips);
        state.counters["worst_ms"] = *std::max_element (roundTrips.begin(), roundTrips.end());
        state.counters["over_38_ms"] = (double) std::count_if (roundTrips.begin(), roundTrips.end(), [] (double ms) { return ms > 38.0; });
        state.counters["cores"] = juce::SystemStats::getNumCpus();
    }
    catch (const std::exception& e)
    {
        state.SkipWithError (e.what());
    }
}

BENCHMARK (oscHostSceneRoundTrip)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
