#include "JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>
#include <iostream>
#include <ctime>

namespace orvo
{
namespace
{
/** A status byte followed by exactly the data bytes it takes (any number for SysEx): what
    the framework's MIDI message expects, and what a JACK MIDI event must be. */
bool isWholeMessage (const juce::uint8* data, size_t size) noexcept
{
    const auto status = data[0];

    if (status < 0x80 || status == 0xf7)
        return false;

    return status == 0xf0 || (size_t) juce::MidiMessage::getMessageLengthFromFirstByte (status) == size;
}
} // namespace

bool MidiEventQueue::push (const juce::uint8* data, size_t size) noexcept
{
    if (size == 0 || size > (size_t) maxEventBytes || ! isWholeMessage (data, size) || fifo.getFreeSpace() < 1)
    {
        dropped.fetch_add (1);
        return false;
    }

    const auto scope = fifo.write (1);
    auto& event = events[(size_t) scope.startIndex1];
    std::copy (data, data + size, event.bytes.begin());
    event.size = (int) size;
    return true;
}

bool MidiEventQueue::pop (juce::MidiMessage& message)
{
    if (fifo.getNumReady() < 1)
        return false;

    const auto scope = fifo.read (1);
    const auto& event = events[(size_t) scope.startIndex1];
    // Copied, not moved: the framework's move assignment drops (leaks) the heap data a
    // message that held a long SysEx had.
    const juce::MidiMessage arrived (event.bytes.data(), event.size);
    message = arrived;
    return true;
}

//==============================================================================
JackMidiInput::JackMidiInput (juce::MidiInputCallback& target, const juce::String& name)
    : juce::Thread ("Orvo JACK MIDI"),
      callback (target),
      clientName (name)
{
    sem_init (&wakeUp, 0, 0);
    startThread();
}

JackMidiInput::~JackMidiInput()
{
    signalThreadShouldExit();
    wake();
    stopThread (-1);    // it closes the client on its way out; libjack's close does not hang
    sem_destroy (&wakeUp);
}

void JackMidiInput::setEnabled (bool on)
{
    enabled = on;
    wake();
}

void JackMidiInput::wake() noexcept
{
    sem_post (&wakeUp);
}

void JackMidiInput::waitForWork (int timeoutMs)
{
    timespec until {};
    clock_gettime (CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }

    while (sem_clockwait (&wakeUp, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
    {}
}

void JackMidiInput::run()
{
    while (! threadShouldExit())
    {
        if (serverGone.exchange (false))
        {
            closeClient();
            std::cerr << "JACK MIDI in: the JACK server has gone; retrying every " << retryMs / 1000 << " s" << std::endl;

            // Not at once: an open while the server is gone makes libjack clean up every
            // client of this process, the audio device's included, whose shutdown callback
            // may still be running.
            nextOpen = Clock::now() + std::chrono::milliseconds (retryMs);
        }

        if (enabled.load() && client == nullptr && isOpenDue())
            openClient();
        else if (! enabled.load() && client != nullptr)
            closeClient();

        deliverQueuedEvents();

        // Events, setEnabled and a server shutdown wake this thread at once; without a
        // client, the wait paces the retries.
        waitForWork (client != nullptr ? retryMs : msUntilOpenIsDue());
    }

    endClient();
    deliverQueuedEvents();
}

bool JackMidiInput::isOpenDue() const
{
    return msUntilOpenIsDue() == 0;
}

int JackMidiInput::msUntilOpenIsDue() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (nextOpen - Clock::now()).count();
    return (int) juce::jlimit ((decltype (left)) 0, (decltype (left)) retryMs, left);
}

void JackMidiInput::openClient()
{
    jack_status_t status {};
    client = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &status);
    nextOpen = Clock::now() + std::chrono::milliseconds (retryMs);

    if (client == nullptr)
        return;

    serverGone = false;
    port = jack_port_register (client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    // Callbacks can only be set before activation.
    jack_on_shutdown (client, shutdownCallback, this);

    if (port == nullptr
        || jack_set_process_callback (client, processCallback, this) != 0
        || jack_activate (client) != 0)
    {
        std::cerr << "JACK MIDI in: the port could not be opened" << std::endl;
        closeClient();
        return;
    }

    setConnected (true);
    std::cerr << "JACK MIDI in: " << jack_get_client_name (client) << ":midi_in is open" << std::endl;
}

void JackMidiInput::closeClient()
{
    if (client != nullptr)
    {
        // After a server shutdown the client must still be closed to free it.
        jack_client_close (client);
        client = nullptr;
        port = nullptr;
    }

    setConnected (false);
}

void JackMidiInput::endClient()
{
    // At the process's end the server may be going down too (a machine shutting down), and
    // libjack's close cancels the client's own thread wherever it is: the dying server's last
    // notices can leave it inside a lock of libjack's that the close then waits for, for
    // good. So the client only stops calling this object, and the process's exit ends it.
    if (client != nullptr && endsWithTheProcess.load())
    {
        jack_deactivate (client);
        jack_set_process_callback (client, nullptr, nullptr);
        jack_on_shutdown (client, nullptr, nullptr);
        client = nullptr;
        port = nullptr;
    }

    closeClient();
}

void JackMidiInput::setConnected (bool isNowConnected)
{
    if (connected.exchange (isNowConnected) != isNowConnected)
        sendChangeMessage();
}

void JackMidiInput::deliverQueuedEvents()
{
    juce::MidiMessage message;

    while (queue.pop (message))
        callback.handleIncomingMidiMessage (nullptr, message);
}

//==============================================================================
int JackMidiInput::processCallback (unsigned int frames, void* self)
{
    static_cast<JackMidiInput*> (self)->copyEventsIn (frames);
    return 0;
}

void JackMidiInput::shutdownCallback (void* self)
{
    // libjack reads the callback and its argument one after the other: taken back by
    // endClient while libjack delivers a notice, the argument can already be null.
    if (auto* input = static_cast<JackMidiInput*> (self))
    {
        input->serverGone = true;
        input->wake();
    }
}

void JackMidiInput::copyEventsIn (unsigned int frames) noexcept
{
    auto* buffer = jack_port_get_buffer (port, frames);
    const auto count = jack_midi_get_event_count (buffer);

    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};

        if (jack_midi_event_get (&event, buffer, i) == 0)
            queue.push (event.buffer, event.size);
    }

    if (count > 0)
        wake();
}
} // namespace orvo
