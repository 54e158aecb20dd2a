#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <chrono>

#include <semaphore.h>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace orvo
{
/** A bounded hand-over of MIDI events from one producer thread to one consumer thread,
    lock-free and without allocation on either side. An event longer than maxEventBytes,
    or one that finds the queue full, is dropped and counted: the producer is a real-time
    thread that may never wait. So is an event that is not one whole message (a status
    byte and exactly the data bytes it takes, or a SysEx): the bytes come from any JACK
    client.

    Threads: push belongs to the one producer, pop to the one consumer; droppedEvents may
    be read anywhere. */
class MidiEventQueue
{
public:
    static constexpr int capacity = 512;           // events waiting at most
    static constexpr int maxEventBytes = 256;      // an MTC full frame is 10; longer SysEx is of no use here

    /** Producer: copies the event in; false (and counted) when it was dropped. */
    bool push (const juce::uint8* data, size_t size) noexcept;

    /** Consumer: takes the oldest event out into the message; false when there is none. */
    bool pop (juce::MidiMessage& message);

    int getNumDropped() const noexcept        { return dropped.load(); }

private:
    struct Event
    {
        std::array<juce::uint8, maxEventBytes> bytes;
        int size = 0;
    };

    // One slot more than the capacity: the framework's fifo keeps one free.
    juce::AbstractFifo fifo { capacity + 1 };
    std::array<Event, capacity + 1> events {};
    std::atomic<int> dropped { 0 };
};

//==============================================================================
/** The host's own JACK MIDI input: a JACK client "Orvo Rack MIDI" with one input port
    "midi_in", open whenever it is enabled and a JACK server runs, whatever audio device is
    chosen. libjack is never allowed to start a server. A server that is absent at start or
    goes away later (killed, restarted) leaves the host running: the client is opened again
    every retryMs until a server answers.

    Threads:
    - JACK's process thread only copies the port's events into the queue and posts a
      semaphore to wake the thread below (real-time: no allocation, no lock, no wait; sem_post
      is neither).
    - A thread of its own, "Orvo JACK MIDI", opens and closes the client and hands the
      queued events, in order, to the callback's handleIncomingMidiMessage (with no
      juce::MidiInput). It is neither the audio thread nor the message thread, so a server
      that hangs while being opened blocks neither.
    - setEnabled and the state queries may be called from any thread; the destructor closes
      the client (or, when the process ends with it, only takes its callbacks back) and stops the thread before the callback may go. The change broadcast (when
      the state changes) arrives on the message thread. */
class JackMidiInput : public juce::ChangeBroadcaster,
                      private juce::Thread
{
public:
    static constexpr int retryMs = 2000;

    explicit JackMidiInput (juce::MidiInputCallback&, const juce::String& clientName = "Orvo Rack MIDI");
    ~JackMidiInput() override;

    /** Opens the port (when a server runs) or closes it. */
    void setEnabled (bool);
    bool isEnabled() const noexcept           { return enabled.load(); }

    /** Called once the process is about to end: the client is then not closed by the
        destructor, only kept from calling this object, and ends with the process. A JACK
        server going down at the same moment (a machine shutting down) can make libjack's
        close hang. Any thread. */
    void endWithTheProcess() noexcept         { endsWithTheProcess = true; }

    /** True while the client is open on a running server. */
    bool isConnected() const noexcept         { return connected.load(); }

    /** Events lost because the queue was full or they were too long. */
    int getNumDropped() const noexcept        { return queue.getNumDropped(); }

private:
    void run() override;
    void wake() noexcept;
    void waitForWork (int timeoutMs);
    bool isOpenDue() const;
    int msUntilOpenIsDue() const;
    void openClient();
    void closeClient();
    void endClient();
    void deliverQueuedEvents();
    void setConnected (bool);

    static int processCallback (unsigned int frames, void* self);
    static void shutdownCallback (void* self);
    void copyEventsIn (unsigned int frames) noexcept;

    juce::MidiInputCallback& callback;
    const juce::String clientName;
    MidiEventQueue queue;

    // The client and port belong to the thread of this class (and are read by the process
    // callback while the client is active).
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;

    std::atomic<bool> enabled { false }, connected { false };
    std::atomic<bool> serverGone { false };     // set by libjack's shutdown callback
    std::atomic<bool> endsWithTheProcess { false };
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextOpen;                 // the thread's: no open attempt before this
    sem_t wakeUp;                               // posted by the process callback and by setEnabled

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiInput)
};
} // namespace orvo
