#include "AudioDeviceKeeper.h"

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr int maxChannels = 256;

juce::String kilohertzText (double sampleRate)
{
    if (std::abs (sampleRate - 44100.0) < 1.0)
        return juce::String (sampleRate / 1000.0, 1);

    // The general short form: at most six significant digits, no trailing zeros.
    return juce::String::formatted ("%.6g", sampleRate / 1000.0);
}

bool listsName (const juce::StringArray& names, const juce::String& name)
{
    return name.isEmpty() || names.contains (name, true);
}

void report (const juce::String& text)
{
    std::cerr << "Orvo Rack: " << text << std::endl;
}
} // namespace

//==============================================================================
AudioDeviceKeeper::AudioDeviceKeeper (juce::AudioDeviceManager& manager)
    : deviceManager (manager)
{
}

void AudioDeviceKeeper::open (const juce::XmlElement* savedState)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Without falling back to the default device: that may be another interface.
    const auto* saved = savedState != nullptr && savedState->hasTagName ("DEVICESETUP") ? savedState : nullptr;
    deviceManager.initialise (maxChannels, maxChannels, saved, false, {}, nullptr);

    wanted = saved != nullptr ? wantedFromSavedState (*saved) : std::optional<Wanted> (Wanted {});
    state = wanted.has_value() ? State::notOpened : State::noDevice;
    rememberWhatIsSeen();
    update (true);

    if (isRetrying())
        report (statusText (0.0));   // not running: no figures
}

void AudioDeviceKeeper::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD

    update (false);

    if (isRetrying())
        retry();
}

void AudioDeviceKeeper::deviceManagerChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD

    update (true);
}

bool AudioDeviceKeeper::isRetrying() const noexcept
{
    return state == State::lost || state == State::notOpened;
}

//==============================================================================
juce::String AudioDeviceKeeper::statusText (double cpuLoad) const
{
    switch (state)
    {
        case State::running:
            if (auto* device = deviceManager.getCurrentAudioDevice())
            {
                const auto figures = figuresText (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(),
                                                  device->getInputLatencyInSamples(), device->getOutputLatencyInSamples(),
                                                  cpuLoad);
                if (figures.isNotEmpty())
                    return figures;
            }

            // A device whose server has just gone reports no rate before it stops.
            return "Audio device lost: retrying " + describeWanted();

        case State::lost:
            return "Audio device lost: retrying " + describeWanted();

        case State::notOpened:
            return wanted->type.isEmpty() ? juce::String ("No audio device found: retrying")
                                          : "Audio device unavailable: retrying " + describeWanted();

        case State::noChannels:
            return "No audio channels enabled: click AUDIO / MIDI";

        case State::noDevice:
            break;
    }

    return "No audio device: click AUDIO / MIDI";
}

juce::String AudioDeviceKeeper::figuresText (double sampleRate, int bufferSize, int inputLatency,
                                             int outputLatency, double cpuUsage)
{
    if (! std::isfinite (sampleRate) || sampleRate < 1.0 || bufferSize <= 0)
        return {};

    const auto latency = juce::jmax (0, inputLatency) + 2.0 * bufferSize + juce::jmax (0, outputLatency);
    const auto roundTripMs = latency * 1000.0 / sampleRate;
    const auto cpuPercent = std::isfinite (cpuUsage) && cpuUsage > 0.0 ? juce::roundToInt (juce::jmin (cpuUsage, 1.0) * 100.0) : 0;

    return kilohertzText (sampleRate) + " kHz   " + juce::String (bufferSize) + " smp   round trip "
         + juce::String (roundTripMs, 1) + " ms   CPU " + juce::String (cpuPercent) + " %";
}

//==============================================================================
std::optional<AudioDeviceKeeper::Wanted> AudioDeviceKeeper::wantedFromSavedState (const juce::XmlElement& xml)
{
    // The attributes the device manager writes for its state.
    Wanted result;
    auto& setup = result.setup;
    result.type = xml.getStringAttribute ("deviceType");

    const auto bothDirections = xml.getStringAttribute ("audioDeviceName");
    setup.inputDeviceName = bothDirections.isNotEmpty() ? bothDirections : xml.getStringAttribute ("audioInputDeviceName");
    setup.outputDeviceName = bothDirections.isNotEmpty() ? bothDirections : xml.getStringAttribute ("audioOutputDeviceName");

    // A saved state without a device is the user's choice of none.
    if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
        return std::nullopt;

    // Zero asks for the device's own rate and buffer size; other values the device lacks
    // are replaced by the device manager when it opens the device.
    const auto rate = xml.getDoubleAttribute ("audioDeviceRate");
    setup.sampleRate = std::isfinite (rate) ? juce::jlimit (0.0, 1.0e6, rate) : 0.0;
    setup.bufferSize = juce::jlimit (0, 1 << 16, xml.getIntAttribute ("audioDeviceBufferSize"));

    setup.useDefaultInputChannels = ! xml.hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = ! xml.hasAttribute ("audioDeviceOutChans");
    setup.inputChannels.parseString (xml.getStringAttribute ("audioDeviceInChans", "11").substring (0, maxChannels), 2);
    setup.outputChannels.parseString (xml.getStringAttribute ("audioDeviceOutChans", "11").substring (0, maxChannels), 2);
    return result;
}

bool AudioDeviceKeeper::hasNoChannels (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    return setup.inputChannels.isZero() && setup.outputChannels.isZero();
}

bool AudioDeviceKeeper::isDevicePlaying() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isPlaying();
}

bool AudioDeviceKeeper::hasChangedSinceLastSeen() const
{
    return deviceManager.getCurrentAudioDevice() != seenDevice || deviceManager.getCurrentAudioDeviceType() != seenType;
}

void AudioDeviceKeeper::rememberWhatIsSeen()
{
    seenDevice = deviceManager.getCurrentAudioDevice();
    seenType = deviceManager.getCurrentAudioDeviceType();
}

void AudioDeviceKeeper::update (bool announced)
{
    if (isDevicePlaying())
    {
        // The running device, whoever opened it, is the one to keep.
        if (state != State::running || announced)
            wanted = Wanted { deviceManager.getCurrentAudioDeviceType(), deviceManager.getAudioDeviceSetup() };

        state = State::running;
    }
    else if (deviceManager.getCurrentAudioDevice() != nullptr && hasNoChannels (deviceManager.getAudioDeviceSetup()))
    {
        state = State::noChannels;   // the user has switched every channel off
    }
    else if (hasChangedSinceLastSeen())
    {
        // Changed by someone else: the user, in the dialog. A device type picked there that
        // did not open is retried with its default device; no device, or a device of the
        // same type that did not open, is the user's to choose again.
        const auto type = deviceManager.getCurrentAudioDeviceType();

        if (type.isNotEmpty() && type != seenType)
            wanted = Wanted { type, {} };
        else
            wanted.reset();

        state = wanted.has_value() ? State::notOpened : State::noDevice;
        ticksUntilRetry = retryTicks;
    }
    else if (state == State::running)
    {
        // Stopped by itself: a JACK server that went away, an interface unplugged.
        state = State::lost;
        ticksUntilRetry = retryTicks;
        report (statusText (0.0));   // not running: no figures
    }

    rememberWhatIsSeen();
}

void AudioDeviceKeeper::retry()
{
    if (--ticksUntilRetry > 0)
        return;

    ticksUntilRetry = retryTicks;

    // A device that stopped by itself goes first: the device manager takes an equal set-up
    // as already open. Waiting a whole retry period before this lets a JACK shutdown
    // notification, which stops the device on JACK's thread, finish with it.
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        deviceManager.closeAudioDevice();

    const bool reopened = wanted->type.isEmpty() ? reopenDefault() : reopenWanted();
    rememberWhatIsSeen();
    update (false);

    if (reopened && state == State::running)
    {
        report ("audio device " + describeWanted() + " running again");

        // An equal set-up reopened announces nothing by itself; the views follow its channels.
        deviceManager.sendChangeMessage();
    }
}

bool AudioDeviceKeeper::reopenWanted()
{
    auto* type = [this]() -> juce::AudioIODeviceType*
    {
        for (auto* candidate : deviceManager.getAvailableDeviceTypes())
            if (candidate->getTypeName() == wanted->type)
                return candidate;

        return nullptr;
    }();

    if (type == nullptr)
        return false;

    // The device manager opens devices of its current type, which is the kept one unless
    // the user has picked another (and then that one is kept).
    jassert (deviceManager.getCurrentAudioDeviceType() == wanted->type);

    // A JACK server that was not running when the type was last scanned lists no devices.
    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    const auto inputs = type->getDeviceNames (true);
    auto setup = wanted->setup;

    if (setup.outputDeviceName.isEmpty() && setup.inputDeviceName.isEmpty())
    {
        setup.outputDeviceName = outputs[type->getDefaultDeviceIndex (false)];
        setup.inputDeviceName = inputs[type->getDefaultDeviceIndex (true)];
    }

    if ((setup.outputDeviceName.isEmpty() && setup.inputDeviceName.isEmpty())
        || ! listsName (outputs, setup.outputDeviceName) || ! listsName (inputs, setup.inputDeviceName))
        return false;

    return deviceManager.setAudioDeviceSetup (setup, true).isEmpty();
}

bool AudioDeviceKeeper::reopenDefault()
{
    bool anyDevice = false;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        anyDevice = anyDevice || ! type->getDeviceNames (false).isEmpty() || ! type->getDeviceNames (true).isEmpty();
    }

    if (! anyDevice)
        return false;

    deviceManager.initialise (maxChannels, maxChannels, nullptr, false, {}, nullptr);
    return isDevicePlaying();
}

//==============================================================================
void AudioDeviceKeeper::keepUntilExit (std::unique_ptr<juce::AudioDeviceManager> manager)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The framework's JACK device, told by libjack that its server has gone, forgets its
    // client without closing it and leaves the client's callbacks pointing at itself: libjack
    // goes on delivering the server's last notices (a port gone, the socket closed) to it.
    // Freeing the device then has libjack call freed memory. And closing a client whose
    // server is going down cancels libjack's thread wherever it is, even inside the device's
    // handler of that very notice. At the exit the server has long finished with it.
    if (auto* device = manager->getCurrentAudioDevice())
        device->close();

    // Made at the quit, so destroyed at the exit before the framework's leak counters,
    // which count what it frees.
    static std::vector<std::unique_ptr<juce::AudioDeviceManager>> keptUntilExit;
    keptUntilExit.push_back (std::move (manager));
}

juce::String AudioDeviceKeeper::describeWanted() const
{
    if (! wanted.has_value())
        return {};

    const auto& setup = wanted->setup;
    const auto& name = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    return (wanted->type + " " + name).trim();
}
