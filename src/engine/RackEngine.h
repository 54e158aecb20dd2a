#pragma once

#include "AudioWorkgroup.h"
#include "CallbackTiming.h"
#include "FlightRecorder.h"
#include "JobIndices.h"
#include "LoadMeter.h"
#include "RetiredPlugins.h"
#include "SessionFormat.h"
#include "ThreadScheduling.h"
#include "TimecodeReader.h"
#include "WakeSignal.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/** The audio engine: the racks with their plug-in slots, the audio device callback, the
    parallel rack workers and the MIDI input callback.

    Threads: racks are added, removed and re-chained on the message thread under the engine
    lock and the racks' slot locks; the audio thread and the workers only ever try-lock them.
    Every control value the audio thread reads is an atomic written by the message thread;
    what the message thread reads from the device side (channel counts, rate, block size,
    the timecode) is an atomic too. Each operation below says which thread may call it; the
    engine lock, the worker pool, the rack storage and the liveness flag are the engine's own.
*/
namespace orvo { class ShowControls; }

class RackEngine : public juce::AudioIODeviceCallback,
                   public juce::MidiInputCallback,
                   private juce::ChangeListener
{
public:
    /** One occupied plug-in slot. An entry without an instance is skipped by the audio path;
        one that also holds savedSlot stands for a plug-in of a session that could not be
        created: it is written back as saved and loaded once the plug-in becomes available. */
    struct Slot
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::PluginDescription description;
        std::atomic<bool> bypass { false };
        int mainIns = 2;    // channels of the main input bus after configuration
        int mainOuts = 2;   // channels of the main output bus after configuration

        /** The session's "SLOT" tree (with its "PLUGIN") of a plug-in that could not be
            created; its "state" follows scene recalls. Invalid for a running plug-in.
            Message thread only, as is reloading. */
        juce::ValueTree savedSlot;
        bool reloading = false;     // a new attempt to create the missing plug-in is on its way

        /** Set when the plug-in was bypassed because it took the host down: scene recalls
            leave it bypassed until the user switches it on. Saved with the session. Message
            thread only. */
        bool bypassHeld = false;

        /** What the session's "SLOT" of a running plug-in held that this version does not
            read (session::unknownPartsOf), written back with it. Message thread only. */
        juce::ValueTree unknownParts;

        /** The plug-in's entry in the flight recorder's table; set before the audio thread sees it. */
        int recorderPlugin = orvo::recorder::noPlugin;

        /** True for the entry of a session's plug-in that could not be created. */
        bool isMissing() const noexcept     { return instance == nullptr && savedSlot.isValid(); }
    };

    static constexpr int numSlots = 8;
    static constexpr int rackChannels = 16;

    /** Input choice values: noInput, 0..999 a mono channel, firstInputPair + k the stereo pair k.
        Output choice values: noOutput, or k for the stereo output pair k. */
    static constexpr int noInput = -1;
    static constexpr int noOutput = -1;
    static constexpr int firstInputPair = 1000;

    // The ranges in which values read from a session or a scene are used; the choices
    // outside them mean no input or no output.
    static constexpr int lastInputChoice = firstInputPair + 999;   // the stereo pair 999
    static constexpr int lastOutputPair = 999;
    static constexpr float lowestGainDb = -80.0f;                    // silence, as any gain below
    static constexpr float highestGainDb = 12.0f;                    // the top of the fader, and the most the engine applies
    static constexpr int maxRackNameLength = 256;

    /** Rack identities read from a session lie within 1 ... maxRackId; others get fresh ones,
        which leaves nextRackId room for more racks than a session can hold. */
    static constexpr int maxRackId = 1000000000;

    /** One rack: an input, a chain of up to eight plug-ins, gain, mute, solo and an output pair. */
    struct Rack
    {
        explicit Rack (int identity) : id (identity) {}

        const int id;
        juce::String name;                      // message thread only
        juce::ValueTree unknownParts;           // of the session's "RACK", written back; message thread only
        std::atomic<int> input { noInput };
        std::atomic<int> output { 0 };
        std::atomic<float> gainDb { 0.0f };
        std::atomic<bool> mute { false };
        std::atomic<bool> solo { false };
        // Raised by the audio thread, taken (reset) by the views, which see the rack read-only.
        mutable std::atomic<float> inPeak { 0.0f };
        mutable std::atomic<float> outPeak { 0.0f };
        std::array<std::unique_ptr<Slot>, numSlots> slots;
        juce::CriticalSection lock;             // guards slots; the audio thread only try-locks it

        // Audio-path state: touched only by the thread processing the rack in a chunk.
        float lastGain = 1.0f;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        bool processed = false;
        bool silent = false;        // gain 0 throughout the chunk: its buffer is not mixed

        /** The time processing the rack takes (routing, slot chain, gain, meters), measured
            in every chunk by the thread that processes it; read it from any thread. */
        orvo::LoadMeter processingTime;

        /** The latency of the chain in samples: occupied, not bypassed slots. Any thread. */
        int latencySamples() const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Rack)
    };

    class Worker;

    /** The play head every hosted plug-in is given: a fixed, stopped transport at 120 BPM, 4/4. */
    class HostPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;
    };

    /** Construction and destruction: message thread. The formats and the list outlive the engine. */
    RackEngine (juce::AudioPluginFormatManager&, juce::KnownPluginList&);
    ~RackEngine() override;

    //==============================================================================
    // Rack management, message thread.

    /** Appends a rack; an empty name gives "Rack " + its position. */
    void addRack (const juce::String& name);

    /** Removes the rack at this position; an invalid position does nothing. */
    void removeRack (int index);

    /** The racks in order, to read: they iterate and index as const Rack*. A slot entry is
        still reached through its pointer (its plug-in's editor and state are the callers' to
        use); its bypass is set only through the show's write path. */
    class Racks
    {
    public:
        explicit Racks (const juce::OwnedArray<Rack>& racksToRead) noexcept : racks (racksToRead) {}

        const Rack* const* begin() const noexcept               { return racks.begin(); }
        const Rack* const* end() const noexcept                 { return racks.end(); }
        int size() const noexcept                               { return racks.size(); }
        bool isEmpty() const noexcept                           { return racks.isEmpty(); }
        const Rack* operator[] (int index) const noexcept       { return racks[index]; }
        const Rack* getUnchecked (int index) const noexcept     { return racks.getUnchecked (index); }
        int indexOf (const Rack* rack) const noexcept           { return racks.indexOf (rack); }
        const Rack* getFirst() const noexcept                   { return racks.getFirst(); }
        const Rack* getLast() const noexcept                    { return racks.getLast(); }

    private:
        const juce::OwnedArray<Rack>& racks;
    };

    /** The racks in display and processing order, to read: only addRack, removeRack and the
        session operations change the list, and only the show's write path (orvo::ShowControls)
        changes their controls. Message thread, or a thread holding the engine lock (the audio
        thread's view). */
    Racks getRacks() const noexcept                     { return Racks { racks }; }

    /** The rack with this identity, to read, or nullptr when it is gone. */
    const Rack* findRack (int rackId) const;

    /** The input choices offered to the views; fills values with the matching choice values. */
    juce::StringArray inputChoices (juce::Array<int>& values) const;

    /** The output choices offered to the views; fills values with the matching choice values. */
    juce::StringArray outputChoices (juce::Array<int>& values) const;

    //==============================================================================
    // Global switches: set on the message thread, read by any thread (atomics the audio
    // thread reads once per chunk).

    /** Silences every rack; saved in the session. */
    void setMuteAll (bool shouldMute);
    bool isMuteAllOn() const noexcept                   { return muteAll.load(); }

    /** Allows the racks to be spread over the worker threads. */
    void setMulticore (bool shouldUseWorkers);
    bool isMulticoreOn() const noexcept                 { return multicore.load(); }

    /** Lets a MIDI Program Change n recall scene n + 1. */
    void setProgramChangeRecall (bool shouldRecall);
    bool isProgramChangeRecallOn() const noexcept       { return midiPC.load(); }

    //==============================================================================
    // The running device: written by its start (on whatever thread the device starts it)
    // and by prepare, read by any thread.

    int getNumInputs() const noexcept                   { return numInputs.load(); }
    int getNumOutputs() const noexcept                  { return numOutputs.load(); }
    double getSampleRate() const noexcept               { return sampleRate.load(); }
    int getBlockSize() const noexcept                   { return blockSize.load(); }

    /** The active channel counts, as a device start takes them from its device; for an
        engine that runs without one (a simulated device). Any thread, while audio is stopped. */
    void setDeviceChannels (int inputs, int outputs) noexcept;

    /** The share of a chunk's duration that processing this rack took, smoothed over the last
        chunks (0.25 = a quarter of the time the chunk plays for, 1 = all of it); 0 before
        the rack first ran. The audio thread and the workers measure it; read it from any
        thread (the views, remote control, the recorder). */
    float getRackLoad (const Rack& rack) const noexcept     { return rack.processingTime.getLoad (getSampleRate()); }

    /** getRackLoad as a whole percentage, within 0 ... maxLoadPercent; nothing before the
        rack first ran. Any thread. */
    std::optional<int> getRackLoadPercent (const Rack& rack) const noexcept
    {
        if (rack.processingTime.getSecondsPerSample() <= 0.0f)
            return std::nullopt;

        return juce::roundToInt (juce::jlimit (0.0f, (float) maxLoadPercent, getRackLoad (rack) * 100.0f));
    }

    static constexpr int maxLoadPercent = 1000;

    /** The share of the device's time that the audio work takes: each callback's own time
        plus the time the workers spent on its racks, smoothed over the last callbacks. With
        the workers this counts every core they kept busy, so it can exceed 1. Any thread
        (the status line). */
    float getCpuLoad() const noexcept                       { return callbackTime.getLoad (getSampleRate()); }

    /** The timecode reader. The message thread sets its source and reads the published
        time (atomics); the LTC decoder belongs to the audio thread and the MTC assembly to
        the MIDI thread. */
    orvo::timecode::Reader& getTimecodeReader() noexcept               { return reader; }
    const orvo::timecode::Reader& getTimecodeReader() const noexcept   { return reader; }

    //==============================================================================
    // Plug-in loading (RackEnginePlugins.cpp), message thread.

    /** Creates a plug-in asynchronously and installs it into a slot of the rack. onDone runs
        later on the message thread, at most once: (true, {}) after the install, (false, error)
        on failure; never once the engine is gone. The rack is found again by its identity. */
    void loadPlugin (const Rack&, int slotIndex, const juce::PluginDescription&,
                     std::function<void (bool, const juce::String&)> onDone);

    /** Prepares the instance for the rack's stereo signal and swaps it into the slot while
        audio runs, already bypassed when asked; a replaced entry is retired. */
    void installPlugin (const Rack&, int slotIndex, std::unique_ptr<juce::AudioPluginInstance>,
                        const juce::PluginDescription&, bool bypassed = false);

    /** Takes the entry out of the slot while audio runs and retires it, then announces the
        changed chain; an empty slot is left as it is. */
    void removePlugin (const Rack&, int slotIndex);

    /** Exchanges the entries of two slots of the rack while audio runs (either may be empty),
        then announces the changed chain; a slot outside the chain changes nothing. */
    void swapSlots (const Rack&, int slotIndex, int otherSlotIndex);

    /** Switches off side-chain and auxiliary buses and picks a stereo or mono main layout. */
    static void configure (juce::AudioPluginInstance&, Slot&);

    //==============================================================================
    // Scenes (RackEngineScenes.cpp), message thread. Neither capture nor recall takes a
    // lock: gain, mute and bypass are atomics, and the plug-ins' state calls run while the
    // audio thread may be processing them, as hosts normally allow.

    /** A "SLOT" tree of the entry at this place: "bypass", and "state" and "uid" when it has
        an instance or is missing (no "index": callers add it). A missing plug-in gives its
        saved state. */
    static juce::ValueTree slotState (Slot&, int rackId, int slotIndex);

    /** A "SCENE" tree of every rack's gain and mute and every plug-in's state and bypass,
        missing plug-ins included. It is not added to scenes. */
    juce::ValueTree captureScene (const juce::String& name);

    /** The "SCENES" tree, the show's scenes in order: a handle sharing the engine's tree,
        through which the show adds, orders, names and times scenes (orvo::ShowScenes, which
        also recalls them). Message thread. */
    juce::ValueTree getScenes() const;

    //==============================================================================
    // Sessions (RackEngineSession.cpp), message thread.

    /** The "ORVORACK" tree of the running engine: global mute, racks with their plug-ins,
        and a copy of the scenes. Asks every plug-in for its state; a missing plug-in's
        "SLOT" is written as it was read. */
    juce::ValueTree getSession();

    /** Replaces the racks and scenes with those of a session tree, adding all racks to the
        audio path at once, and creates its plug-ins asynchronously, each bypassed before it
        first runs when its slot was saved bypassed or bypassAll is set. Every number is read
        into its valid range. Only plug-ins of the known-plug-in list that are not excluded
        are created; a plug-in that is not there or cannot be created keeps its "SLOT" in
        its place (Slot::isMissing) and is loaded when the list changes to offer it. Those
        the list lacks go to onPluginsNotListed.
        Returns once every rack exists and every plug-in has been requested; done is called
        once, on the message thread, with one line per plug-in that could not be loaded,
        after the last request has completed (possibly before this returns). It is never
        called once the engine is gone or once another load or clearSession has replaced
        this session. */
    void loadSession (const juce::ValueTree& session, std::function<void (juce::StringArray)> done,
                      bool bypassAll = false);

    /** Removes every rack (last first, from the audio path at once) and every scene and sets
        nextRackId back to 1; plug-ins of an earlier load still on their way are discarded
        when they arrive. */
    void clearSession();

    /** True while the last session load is still creating plug-ins. */
    bool isLoadingSession() const;

    //==============================================================================
    // Preparing for a device (RackEngineAudio.cpp, RackEngineWorkers.cpp): from the device's
    // start, or on the message thread while no device runs.

    /** Prepares racks and plug-ins for a sample rate and block size, and sizes the worker pool. */
    void prepare (double newSampleRate, int newBlockSize);

    /** Stops and destroys every worker: on the message thread, or from prepare when the
        pool changes size. */
    void stopWorkers();

    //==============================================================================
    // The device's and the MIDI inputs' threads (RackEngineAudio.cpp, RackEngineMidi.cpp):
    // called by the framework, never by the program.

    /** The device's start and stop: on whatever thread the device calls them from. */
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

    /** Audio thread: processes every rack and mixes them into the outputs; never waits. */
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                           float* const* outputs, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;

    /** MIDI input threads (the framework's inputs and the JACK MIDI input's thread, possibly
        at once): MIDI Time Code feeds the reader; a Program Change n, when enabled, is posted
        to the message thread as onProgramChange (n). */
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;

    //==============================================================================
    // Functions of their arguments alone (and of the process's cores): any thread.

    /** The linear gain the rack applies for a fader setting: 0 at -80 dB and below (and for
        NaN), the gain of highestGainDb at and above it (also for +inf). */
    static float gainForDecibels (float gainDb) noexcept;

    /** A whole number read from a session or scene: the value when it lies within lowest ...
        highest, else outside. Text that is no number reads as 0, as the framework reads it. */
    static int readInt (const juce::var&, int lowest, int highest, int outside);

    /** The worker pool's size for a core count: min(cores, 8) - 1, and none for a
        non-positive count. */
    static int workerCountFor (int numCores) noexcept;

    /** The cores the process may run on: those of the calling thread's affinity mask (the
        pool is sized from it), or the machine's when the mask cannot be read. */
    static int usableCores() noexcept;

    /** What waking one worker costs in CPU time (the wake-up, the switch in and out, the
        caches it fills): 40 to 75 microseconds as measured on a busy 15-core virtual machine. */
    static constexpr double wakeCostSeconds = 60.0e-6;

    /** How many workers are worth waking for a chunk of chunkSeconds whose racks are
        expected to take workSeconds together and largestRackSeconds for the slowest.
        Workers that could shorten the chunk: at most one fewer than the racks, at most the
        pool, and no more than work / slowest rack (beyond that they would wait for it).
        All of them when the audio thread alone would need more than half the chunk (the
        deadline is at risk); otherwise as many as cost at most a tenth of the work, counting
        wakeCostSeconds each and the audio thread's wait for the last rack (about half a
        rack). 0 keeps the chunk on the audio thread alone, as for light racks. */
    static int workersWorthWaking (double workSeconds, double largestRackSeconds, int numRacks,
                                   int numWorkers, double chunkSeconds) noexcept;

    //==============================================================================
    // For diagnostics and tests only: the insides that the tests of the audio path watch.

    /** The rack at this position to change directly, as a test sets up the show it
        examines; the program changes rack controls only through orvo::ShowControls.
        Message thread. */
    Rack& getRackForTests (int index) noexcept      { return *racks.getUnchecked (index); }

    /** The worker pool, to read its size and each worker's wake-ups. Message thread. */
    const juce::OwnedArray<Worker>& getWorkers() const noexcept     { return workers; }

    /** Incremented by each device start, so that the workers re-join its workgroup. Any thread. */
    int getWorkgroupGeneration() const noexcept             { return workgroupGeneration.load(); }

    /** The engine lock, to hold it as the message thread does or try it as the audio thread
        does. Any thread. */
    const juce::CriticalSection& getEngineLockForTests() const noexcept   { return lock; }

    /** The device callbacks run so far, and how many of them took longer than their period
        (the host's own count of late callbacks). Any thread. */
    const orvo::CallbackCounts& getCallbackCounts() const noexcept      { return callbackCounts; }

    //==============================================================================
    // Notifications, set once by the owner before the engine is used and called on the
    // message thread (unset ones are skipped).

    /** With a slot entry that has left the audio path, just before the engine destroys it
        (its instance goes to the retired plug-ins). */
    std::function<void (Slot*)> onSlotRemoved;

    /** With the program number of a MIDI Program Change, when Program Change recall is on:
        the show recalls that scene. */
    std::function<void (int)> onProgramChange;

    /** After the engine changed a chain: a rack removed, a plug-in installed, a session loaded. */
    std::function<void()> onChainChanged;

    /** At the end of loadSession, with the saved descriptions of its plug-ins that the
        known-plug-in list neither holds nor excludes, one per slot; they wait in their slots
        (Slot::isMissing) and load once the list offers them. The owner checks them (scans
        their files) and reports what it finds: while this is set, they give no failure line. */
    std::function<void (const juce::Array<juce::PluginDescription>&)> onPluginsNotListed;

private:
    /** The show's write path (orvo::ShowControls) is the one writer of the rack and slot
        controls: it reaches the racks through rackToChange and applies scenes through
        recallScene. */
    friend class orvo::ShowControls;

    /** The rack with this identity, to change; nullptr when it is gone. Message thread. */
    Rack* rackToChange (int rackId);

    /** The engine's own record of a rack it handed out to read, to change it. */
    static Rack& own (const Rack& rack) noexcept        { return const_cast<Rack&> (rack); }

    /** Applies a scene to the racks and plug-ins still there: racks by identity, slots by
        position and plug-in type; a missing plug-in takes the scene's state as its saved one;
        a bypass held since a crash stays. Never changes the rack set, chains, routing, names
        or solos, and announces nothing. */
    void recallScene (const juce::ValueTree& scene);

    // Global switches: written on the message thread, read by the audio and MIDI threads.
    std::atomic<bool> muteAll { false };
    std::atomic<bool> multicore { true };
    std::atomic<bool> midiPC { true };

    // The running device's figures: written by device start and prepare while audio is
    // stopped, read by any thread.
    std::atomic<int> numInputs { 2 };
    std::atomic<int> numOutputs { 2 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> blockSize { 512 };

    orvo::CallbackCounts callbackCounts;   // counted by the audio thread
    orvo::timecode::Reader reader;         // who touches which part: see getTimecodeReader
    juce::ValueTree scenes { orvo::session::scenesType };    // message thread only

    // What the loaded session held that this version does not read, written back by
    // getSession (session::unknownPartsOf, readSceneList), and the version it carried.
    // Message thread only.
    juce::ValueTree sessionUnknownParts, sceneListUnknownParts;
    int sessionVersion = orvo::session::currentVersion;
    HostPlayHead playHead;      // stateless; plug-ins call it from any thread

    // The worker pool: built and stopped under the engine lock (device start or message
    // thread), woken by the audio thread while it holds that lock.
    juce::OwnedArray<Worker> workers;
    orvo::AudioWorkgroup workgroup;     // written by device start before the generation changes
    std::atomic<int> workgroupGeneration { 0 };

    // The audio thread's scheduling (ThreadScheduling::pack, -1 before it is known), which
    // the workers take before they work: read by the audio thread at its first callback
    // after each device start, when asked to by toReadAudioThreadScheduling.
    std::atomic<int> audioThreadScheduling { -1 };
    std::atomic<bool> toReadAudioThreadScheduling { true };

    // The time of the callbacks and the workers' time on their behalf: the workers add
    // theirs to workerTicks (TickClock), the audio thread takes it in at the end of a callback.
    orvo::LoadMeter callbackTime;
    std::atomic<orvo::TickClock::Ticks> workerTicks { 0 };

    // The parallel job of the current chunk, written by the audio thread before it wakes
    // workers; read by a worker only while it holds an index of that job.
    const float* const* jobInputs = nullptr;
    int jobNumInputs = 0;
    int jobStart = 0;
    int jobNumSamples = 0;
    bool jobAnySolo = false;
    orvo::JobIndices jobIndices;       // the racks of the job, tagged with its sequence number
    std::atomic<int> jobRemaining { 0 };

    // Message thread only, apart from racks and lock: the rack list changes on the message
    // thread under the lock and is read by the audio thread under a successful try-lock.
    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPluginList;
    juce::OwnedArray<Rack> racks;
    juce::CriticalSection lock;     // guards the membership of racks; the audio thread only try-locks it

    // Every instance removed from a slot ends here; after playHead, which the instances
    // were given, so that they go first.
    orvo::RetiredPlugins retiredPlugins;
    int nextRackId = 1;

    /** Liveness flag: posted and asynchronous callbacks hold a weak reference and do nothing
        once the engine is gone. Set on the message thread. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    friend class Worker;

    struct Pending;
    struct PluginRequest;

    std::weak_ptr<Pending> currentLoad;

    // Serialises the MIDI input threads over the quarter-frame assembly, which keeps its
    // pieces in plain fields. Taken by MIDI threads only, never by the audio thread.
    std::mutex midiTimecodeLock;

    static juce::ValueTree sessionSlot (Slot&, int rackId, int index);

    /** Creates a plug-in for a slot, posted to the message thread as the framework's own
        asynchronous creation is, and with the creation recorded by the flight recorder and
        the plug-in's binaries kept mapped and attributed to it; the completion is called
        there afterwards, also when the plug-in could not be created. */
    void createInstanceAsync (const juce::PluginDescription&, int rackId, int slotIndex,
                              std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)>);
    std::unique_ptr<Rack> rackFromSession (const juce::ValueTree& rackTree, int rackId);
    void requestSessionPlugin (Rack&, const juce::ValueTree& slotTree, bool bypassAll, const std::shared_ptr<Pending>&);
    void sessionPluginArrived (std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error,
                               const PluginRequest&, const std::shared_ptr<Pending>&);
    std::unique_ptr<juce::PluginDescription> scannedDescription (const juce::PluginDescription&) const;
    bool isExcluded (const juce::PluginDescription&) const;
    static void completeOneRequest (Pending&);

    /** The way out of a slot for an entry the audio thread can no longer reach: it is
        announced, its instance retired and the entry destroyed. retireSlots does so for
        the chain of a rack that has left the audio path, announcing all before retiring. */
    void retireSlot (std::unique_ptr<Slot>);
    void retireSlots (Rack&);
    void removeAllRacks();
    void postProgramChange (int program);

    // Missing plug-ins (RackEngineSession.cpp): kept in their slots, created again when the
    // known-plug-in list changes.
    static void keepMissingPlugin (Rack&, int slotIndex, const juce::ValueTree& slotTree,
                                   const juce::PluginDescription&, bool bypassed);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void loadMissingPlugins();
    void reloadMissingPlugin (const Rack&, Slot&, const juce::PluginDescription& scanned);
    void missingPluginArrived (std::unique_ptr<juce::AudioPluginInstance>, int rackId,
                               const juce::ValueTree& savedSlot, const juce::PluginDescription&);

    /** Decodes a saved plug-in state; false (and an untouched block) for a text that is not
        the framework's encoding or claims more bytes than it holds, and for a state in the
        framework's XML form whose text is not UTF-8 (a damaged file). */
    static bool decodeState (const juce::String& text, juce::MemoryBlock& block);
    static bool holdsReadableFrameworkXml (const juce::MemoryBlock& state);

    /** The "gain" of a "RACK" tree in dB, within lowestGainDb ... highestGainDb; a missing or
        non-finite value gives 0 dB. */
    static float gainOf (const juce::ValueTree& rackTree);

    void sizeRackBuffers (Rack&);

    /** Processes one chunk of one rack, timed from started (a TickClock reading: the end of
        the thread's rack before, so that one reading ends one rack and starts the next).
        Returns the reading that ends this rack; started for a rack that sat the chunk out.
        Audio thread or worker; never waits on a lock. */
    orvo::TickClock::Ticks processRack (Rack&, const float* const* inputs, int numInputChannels,
                                        int startSample, int numSamples, bool anySolo,
                                        orvo::TickClock::Ticks started) noexcept;

    /** processRack's work once the rack's slot lock is held: input, chain, gain, meters. */
    void processRackChain (Rack&, const float* const* inputs, int numInputChannels,
                           int startSample, int numSamples, bool anySolo) noexcept;

    /** The callback's work, timed by audioDeviceIOCallbackWithContext. */
    void processCallback (const float* const* inputs, int numInputChannels,
                          float* const* outputs, int numOutputChannels, int numSamples) noexcept;

    /** Audio thread: the workers to wake for a chunk, from the racks' measured times. */
    int workersWorthWakingFor (int numSamples) const noexcept;

    /** One chunk of every rack on this thread, one after the other. */
    void processRacksInTurn (const float* const* inputs, int numInputChannels,
                             int startSample, int numSamples, bool anySolo) noexcept;
    void processRacksInParallel (const float* const* inputs, int numInputChannels,
                                 int startSample, int numSamples, bool anySolo, int numWorkersToWake) noexcept;
    void takeJobRacks() noexcept;
    void resizeWorkerPool();
    void mixRack (Rack&, float* const* outputs, int numOutputChannels, int startSample, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackEngine)
};

/** A parallel rack worker: sleeps until the audio thread wakes it for a job, takes on the
    audio thread's scheduling and takes racks from the job. */
class RackEngine::Worker : public juce::Thread
{
public:
    explicit Worker (RackEngine& owner);

    void run() override;

    /** Wakes the worker for a job. Audio thread. */
    void wakeForJob() noexcept;

    /** Wake-ups for a job since the worker started (for diagnostics). */
    int getNumJobWakeUps() const noexcept   { return jobWakeUps.load(); }

    /** The system's identity of the worker's thread, 0 until it runs (for diagnostics). */
    int getSystemThreadId() const noexcept  { return systemThreadId.load(); }

    RackEngine& engine;
    orvo::WakeSignal wake;      // signalled by the audio thread, which must never wait for a lock

private:
    /** Takes on the audio thread's scheduling when it has changed since the last job. */
    void followAudioThreadScheduling() noexcept;

    std::atomic<int> jobWakeUps { 0 };
    std::atomic<int> systemThreadId { 0 };
    int schedulingTaken = -1;       // the worker's own: the packed scheduling it runs with

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
};
