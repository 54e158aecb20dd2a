#pragma once

#include "RefreshRate.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <optional>

/** Keeps the audio device the user chose open. When it cannot be opened at start (a JACK
    server not up yet, or still busy removing the client of a host that crashed) or stops
    while the host runs (the JACK server killed or restarted, an interface unplugged), the
    same device is reopened every 2 s until it runs again; the engine is then prepared
    through the normal audioDeviceAboutToStart path, so the racks and plug-ins play on
    without a restart. Another interface is never opened in its place: on stage a different
    interface may feed back. A device that the user picks in the "Audio / MIDI" dialog
    becomes the one kept, and a device type picked there that does not open is the one
    retried.

    Message thread only: it is driven by the 30 Hz refresh and by the device manager's change
    notifications, and it opens devices inside those calls. Opening a JACK device whose
    server has gone fails within a few milliseconds; a server that is alive but hangs would
    block the open inside libjack. A device found lost, or opened again, is reported on the
    standard error stream as well. */
class AudioDeviceKeeper
{
public:
    explicit AudioDeviceKeeper (juce::AudioDeviceManager&);

    /** Opens the device of a saved state (a "DEVICESETUP" element as the device manager
        writes it), with up to 256 input and output channels, or the default device when
        nothing is saved. A saved device that does not open is retried, never replaced. */
    void open (const juce::XmlElement* savedState);

    /** One tick of the 30 Hz refresh: notices a device that stopped, and tries to reopen the
        kept device once every retryTicks ticks while it does not run. */
    void tick();

    /** Takes in a change the device manager announced (the user's choice in the dialog, or
        a reopened device). */
    void deviceManagerChanged();

    /** True while the kept device does not run and is being retried: the state the device
        manager would save then names no device, so the saved one must be kept. */
    bool isRetrying() const noexcept;

    /** The status line's device part: the running device's figures with this CPU load (the
        share of the device's time the audio work takes), what is being retried, or a hint
        to choose a device. Never a figure of a device that has lost its server. */
    juce::String statusText (double cpuLoad) const;

    /** "48 kHz   128 smp   round trip 5.8 ms   CPU 9 %"; empty when the device reports no
        usable rate or buffer size (a JACK device whose server has gone reports 0 Hz). */
    static juce::String figuresText (double sampleRate, int bufferSize, int inputLatency,
                                     int outputLatency, double cpuUsage);

    static constexpr int retryTicks = orvo::refreshTicks (2000);

    /** Ends a device manager's use as the process ends: its device is closed (stopped, and
        deregistered from its JACK server where it still can be) but freed, with the manager,
        only at the process's exit. A JACK server that goes down while the host quits (a
        machine shutting down) may still be telling the framework's JACK device about it on
        libjack's own threads; freeing the device, or closing its client, during that is what
        must not happen. Message thread, once per process. */
    static void keepUntilExit (std::unique_ptr<juce::AudioDeviceManager>);

private:
    /** The device to keep: its type and set-up. An empty type means the default device,
        as long as nothing was saved and nothing has run. */
    struct Wanted
    {
        juce::String type;
        juce::AudioDeviceManager::AudioDeviceSetup setup;
    };

    enum class State
    {
        running,        // the kept device plays
        lost,           // it played and stopped by itself: retried
        notOpened,      // it has not opened since it was saved or picked: retried
        noDevice,       // the user has chosen no device
        noChannels      // the user has switched every channel off
    };

    static std::optional<Wanted> wantedFromSavedState (const juce::XmlElement&);
    static bool hasNoChannels (const juce::AudioDeviceManager::AudioDeviceSetup&);
    bool isDevicePlaying() const;
    bool hasChangedSinceLastSeen() const;
    void rememberWhatIsSeen();
    void update (bool announced);
    void retry();
    bool reopenWanted();
    bool reopenDefault();
    juce::String describeWanted() const;

    juce::AudioDeviceManager& deviceManager;
    std::optional<Wanted> wanted;           // nothing: the user has chosen no device
    State state = State::noDevice;
    int ticksUntilRetry = retryTicks;

    // What the device manager held after this class last looked, so that a change made by
    // someone else (the user in the dialog) can be told from a device that stopped by itself.
    const juce::AudioIODevice* seenDevice = nullptr;
    juce::String seenType;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceKeeper)
};
