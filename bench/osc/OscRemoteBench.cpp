// Remote control over real UDP on the loopback address, in this process: a main component
// with OSC on (through its settings file, as at a show), 16 racks of 4 test VST3 gain
// plug-ins each, its 30 Hz refresh on the message loop this thread runs, and its engine
// called as a device calls it: a thread of its own, one 256-sample block every 5.33 ms at
// 48 kHz. The peer is the framework's OSC sender and receiver.
//   oscSceneRoundTrip: "/orvorack/scene/recall" sent until "/orvorack/scene/current" with
//     that scene has arrived back, 200 times.
//   oscGainBurst: 10 000 "/orvorack/rack/<n>/gain" messages sent from another thread at a
//     given rate or as fast as a socket takes them; how fast the host handles them, how many
//     its receive socket drops, and whether the audio stays on time meanwhile.
// The engine has no count of late callbacks of its own: the device thread measures them.

#include "e2e/OscClient.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "support/ViewFixtures.h"
#include "ui/Layout.h"

#include <benchmark/benchmark.h>
#include <juce_osc/juce_osc.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <pthread.h>

namespace
{
constexpr int numRacks = 16;
constexpr int pluginsPerRack = 4;
constexpr int numScenes = 4;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int freeUdpPort()
{
    juce::DatagramSocket socket;
    socket.bindToPort (0);
    return socket.getBoundPort();
}

/** The engine's device: a thread that calls its audio callback once per block period, on
    the period's clock, and measures each call against the period. A callback is late when
    it ends after the next block is due (its start was due plus one period). It runs with
    real-time priority where the system allows it. */
class PacedDevice
{
public:
    explicit PacedDevice (RackEngine& e) : engine (e)
    {
        engine.setDeviceChannels (2, 2);
        engine.prepare (sampleRate, blockSize);
        inputs.setSize (2, blockSize);
        outputs.setSize (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                inputs.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));

        thread = std::thread ([this] { run(); });
        sched_param priority { sched_get_priority_max (SCHED_FIFO) - 10 };
        realtime = pthread_setschedparam (thread.native_handle(), SCHED_FIFO, &priority) == 0;
    }

    ~PacedDevice()
    {
        running = false;
        thread.join();
    }

    static constexpr double periodMs = blockSize * 1000.0 / sampleRate;

    struct Tally
    {
        int callbacks = 0, late = 0;
        double longestMs = 0.0, latestEndMs = 0.0;   // latestEnd: the most an end came after its start was due
    };

    /** Starts a new tally; returns the one so far. Message thread; waits for the device's lock. */
    Tally takeTally()
    {
        const std::lock_guard<std::mutex> sl (tallyLock);
        return std::exchange (tally, {});
    }

    bool isRealtime() const noexcept    { return realtime; }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double, std::milli> (periodMs));
        auto due = clock::now();

        while (running)
        {
            std::this_thread::sleep_until (due);
            const auto start = clock::now();
            engine.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(),
                                                     2, blockSize, {});
            const auto end = clock::now();
            record (std::chrono::duration<double, std::milli> (end - start).count(),
                    std::chrono::duration<double, std::milli> (end - due).count());

            due += period;

            // A device that fell behind by more than a period drops the blocks it missed.
            if (end - due > period)
                due = end;
        }
    }

    void record (double durationMs, double endAfterDueMs)
    {
        const std::lock_guard<std::mutex> sl (tallyLock);   // the message thread only takes it between measurements
        ++tally.callbacks;
        tally.late += endAfterDueMs > periodMs ? 1 : 0;
        tally.longestMs = std::max (tally.longestMs, durationMs);
        tally.latestEndMs = std::max (tally.latestEndMs, endAfterDueMs);
    }

    RackEngine& engine;
    juce::AudioBuffer<float> inputs, outputs;
    std::mutex tallyLock;
    Tally tally;
    std::atomic<bool> running { true };
    bool realtime = false;
    std::thread thread;
};

/** What the feedback port receives, recorded on the receiver's thread as it arrives. */
class FeedbackRecorder : private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    explicit FeedbackRecorder (int port)
    {
        receiver.addListener (this);
        connected = receiver.connect (port);
    }

    ~FeedbackRecorder() override
    {
        receiver.disconnect();
    }

    bool isConnected() const noexcept   { return connected; }

    /** The scene number of the last "/orvorack/scene/current" and when it arrived. */
    std::atomic<int> currentScene { 0 };
    std::atomic<double> currentSceneArrivedMs { 0.0 };

private:
    void oscMessageReceived (const juce::OSCMessage& message) override
    {
        if (message.getAddressPattern().toString() == "/orvorack/scene/current" && message.size() >= 1 && message[0].isInt32())
        {
            currentSceneArrivedMs = nowMs();
            currentScene = message[0].getInt32();
        }
    }

    juce::OSCReceiver receiver { "orvo bench feedback" };
    bool connected = false;
};

/** The burst's message i: to rack i % 16 + 1, with a gain that rises by 0.1 dB every 16
    messages from -60 dB, so that the text the host shows for its last message names i. */
juce::String burstAddress (int i)   { return "/orvorack/rack/" + juce::String (i % numRacks + 1) + "/gain"; }
float burstGain (int i)             { return -60.0f + 0.1f * (float) (i / numRacks); }

/** The burst message a last-message text shows; -1 for any other text. */
int burstIndexOf (const juce::String& lastMessage)
{
    if (! lastMessage.startsWith ("/orvorack/rack/") || ! lastMessage.contains ("/gain "))
        return -1;

    const auto rack = lastMessage.fromFirstOccurrenceOf ("/orvorack/rack/", false, false).getIntValue();
    const auto gain = lastMessage.fromLastOccurrenceOf (" ", false, false).getFloatValue();
    return juce::roundToInt ((gain + 60.0f) * 10.0f) * numRacks + rack - 1;
}

/** The datagrams the kernel dropped at the socket bound to the local UDP port, because its
    receive buffer was full (the last column of /proc/net/udp); -1 when there is none. */
int datagramsDroppedAt (int port)
{
    const auto portHex = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    // Read line by line: the file reports a size of 0, which the framework's file reading trusts.
    std::ifstream table ("/proc/net/udp");

    for (std::string line; std::getline (table, line);)
    {
        auto fields = juce::StringArray::fromTokens (juce::String (line), " ", {});
        fields.removeEmptyStrings();

        if (fields.size() > 12 && fields[1].endsWith (portHex))
            return fields[fields.size() - 1].getIntValue();
    }

    return -1;
}

/** Writes OSC on into the settings before the main component reads them. */
bool turnOscOn (const orvo::test::ScopedConfigHome& configHome, int inPort, int outPort)
{
    configHome.settingsFolder().createDirectory();
    return orvo::e2e::enableOscInSettings (configHome.settingsFile(), inPort, outPort);
}

/** The show: 16 racks on input pair 1, each with four gain plug-ins, and four scenes that
    give every plug-in and every rack other values. */
struct RemoteFixture
{
    RemoteFixture()
    {
        for (int i = 1; i < numRacks; ++i)
            main.getShow().getEngine().addRack ({});

        int loaded = 0, failed = 0;

        for (auto* rack : main.getShow().getEngine().getRacks())
        {
            main.getShow().getControls().setInput (rack->id, RackEngine::firstInputPair);

            for (int slot = 0; slot < pluginsPerRack; ++slot)
                main.getShow().getEngine().loadPlugin (*rack, slot, orvo::test::gainPlugin(), [&] (bool ok, const juce::String&) { ++(ok ? loaded : failed); });
        }

        orvo::test::pumpUntil ([&] { return loaded + failed == numRacks * pluginsPerRack; }, 60000);
        pluginsLoaded = loaded == numRacks * pluginsPerRack;
        main.rebuildRackViews();

        for (int s = 0; s < numScenes; ++s)
        {
            for (auto* rack : main.getShow().getEngine().getRacks())
            {
                main.getShow().getControls().setGain (rack->id, -3.0f * (float) s);

                for (int slot = 0; slot < pluginsPerRack; ++slot)
                    orvo::test::setGain (*rack->slots[(size_t) slot]->instance, 0.2f + 0.2f * (float) s);
            }

            main.getShow().getScenes().storeNewScene();
        }

        window = std::make_unique<orvo::test::OffscreenWindow> (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
        window->settle();
        remote.connect ("127.0.0.1", inPort);
    }

    /** Runs the message loop, painting what it made dirty, until the condition holds. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return orvo::test::pumpUntil ([&] { window->settle(); return condition(); }, timeoutMs);
    }

    const int inPort = freeUdpPort(), outPort = freeUdpPort();
    orvo::test::ScopedConfigHome configHome;
    const bool oscOn = turnOscOn (configHome, inPort, outPort);
    MainComponent main;
    std::unique_ptr<orvo::test::OffscreenWindow> window;
    bool pluginsLoaded = false;
    juce::OSCSender remote;
    FeedbackRecorder feedback { outPort };
    PacedDevice device { main.getShow().getEngine() };   // last: stops first
};

void reportDevice (benchmark::State& state, const PacedDevice& device, const PacedDevice::Tally& tally)
{
    state.counters["callbacks"] = tally.callbacks;
    state.counters["late_callbacks"] = tally.late;
    state.counters["longest_callback_ms"] = tally.longestMs;
    state.counters["latest_end_after_due_ms"] = tally.latestEndMs;
    state.counters["period_ms"] = PacedDevice::periodMs;
    state.counters["realtime"] = device.isRealtime() ? 1 : 0;
    state.counters["cores"] = juce::SystemStats::getNumCpus();
}

bool setUp (benchmark::State& state, const RemoteFixture& fixture)
{
    if (! fixture.oscOn || ! fixture.feedback.isConnected() || ! fixture.pluginsLoaded)
    {
        state.SkipWithError ("the show could not be set up (settings, feedback port or plug-ins)");
        return false;
    }

    return true;
}
} // namespace

// Target: the worst of 200 at most one refresh tick (33 ms) plus 5 ms. Counters in ms.
static void oscSceneRoundTrip (benchmark::State& state)
{
    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    RemoteFixture fixture;

    if (! setUp (state, fixture))
        return;

    constexpr int recalls = 200;
    std::vector<double> roundTrips;
    fixture.device.takeTally();

    for (auto _ : state)
    {
        for (int i = 0; i < recalls; ++i)
        {
            const auto scene = i % numScenes + 1;   // never the current one
            const auto sentMs = nowMs();
            fixture.remote.send ("/orvorack/scene/recall", scene);

            if (! fixture.pumpUntil ([&] { return fixture.feedback.currentScene.load() == scene; }))
            {
                state.SkipWithError ("a recall was not reported back");
                return;
            }

            roundTrips.push_back (fixture.feedback.currentSceneArrivedMs.load() - sentMs);
        }
    }

    state.counters["median_ms"] = median (roundTrips);
    state.counters["worst_ms"] = *std::max_element (roundTrips.begin(), roundTrips.end());
    state.counters["over_38_ms"] = (double) std::count_if (roundTrips.begin(), roundTrips.end(), [] (double ms) { return ms > 38.0; });
    reportDevice (state, fixture.device, fixture.device.takeTally());
}

BENCHMARK (oscSceneRoundTrip)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// Argument: the rate at which the burst is sent, 0 for as fast as the socket takes it.
// Target: every message handled, the message thread keeping up, no audio callback late.
// Counters: messages handled per second (first sent to last handled, less those the
// receive socket dropped), the sender's rate, the datagrams the receive socket dropped
// because its buffer was full, the most sent but not yet handled, and the device's tally
// during the burst.
static void oscGainBurst (benchmark::State& state)
{
    setenv ("JACK_DEFAULT_SERVER", ("orvo-bench-" + juce::String (getpid())).toRawUTF8(), 1);
    RemoteFixture fixture;

    if (! setUp (state, fixture))
        return;

    constexpr int burst = 10000;
    const auto rate = (int) state.range (0);
    double handledPerSecond = 0.0, sentPerSecond = 0.0;
    int lastHandled = -1, mostBehind = 0, dropped = 0, unsent = 0;
    const auto droppedBefore = datagramsDroppedAt (fixture.inPort);
    fixture.device.takeTally();

    for (auto _ : state)
    {
        std::atomic<int> sent { 0 };
        unsent = 0;
        std::atomic<double> sendEndMs { 0.0 };
        const auto startMs = nowMs();

        // From another thread, as a desk sends: at the rate, or as fast as the socket takes them.
        std::thread sender ([&]
        {
            juce::OSCSender desk;
            desk.connect ("127.0.0.1", fixture.inPort);
            const auto start = std::chrono::steady_clock::now();

            for (int i = 0; i < burst; ++i)
            {
                if (rate > 0)
                    std::this_thread::sleep_until (start + std::chrono::microseconds ((juce::int64) i * 1000000 / rate));

                unsent += desk.send (burstAddress (i), burstGain (i)) ? 0 : 1;
                ++sent;
            }

            sendEndMs = nowMs();
        });

        // Until the last has been handled, or nothing more has come for half a second after
        // the last was sent (it was lost on the way).
        double lastHandledMs = startMs;
        fixture.pumpUntil ([&]
        {
            const auto handled = burstIndexOf (fixture.main.getRemote().getLastMessage());
            const auto now = nowMs();

            if (handled > lastHandled)
            {
                lastHandled = handled;
                lastHandledMs = now;
            }

            mostBehind = std::max (mostBehind, sent.load() - (lastHandled + 1));
            return lastHandled == burst - 1 || (sendEndMs.load() > 0.0 && now - std::max (lastHandledMs, sendEndMs.load()) > 500.0);
        }, 30000);

        sender.join();
        dropped = datagramsDroppedAt (fixture.inPort) - droppedBefore;
        handledPerSecond = (burst - dropped) * 1000.0 / (lastHandledMs - startMs);
        sentPerSecond = burst * 1000.0 / (sendEndMs.load() - startMs);
    }

    state.counters["dropped_by_the_socket"] = dropped;
    state.counters["unsent"] = unsent;
    state.counters["last_handled_is_last_sent"] = lastHandled == burst - 1 ? 1 : 0;
    state.counters["handled_per_s"] = handledPerSecond;
    state.counters["sent_per_s"] = sentPerSecond;
    state.counters["most_behind"] = mostBehind;
    reportDevice (state, fixture.device, fixture.device.takeTally());
}

BENCHMARK (oscGainBurst)->ArgName ("per_s")->Arg (0)->Arg (10000)->Arg (50000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
