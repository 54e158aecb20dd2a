// The periodic refresh: 30 times a second on the message thread it polls what the audio
// thread publishes (meter peaks, device figures) and repaints only what changed.

#include "MainComponent.h"

#include "app/MicPermission.h"

namespace
{
juce::String kilohertzText (double sampleRate)
{
    if (std::abs (sampleRate - 44100.0) < 1.0)
        return juce::String (sampleRate / 1000.0, 1);

    // The general short form: at most six significant digits, no trailing zeros.
    return juce::String::formatted ("%.6g", sampleRate / 1000.0);
}
} // namespace

void MainComponent::timerCallback()
{
    refreshRackViews();
    showGlobalMute();
    runAutosaveCounters();

    const auto text = currentStatusText();

    if (text != statusLine)
    {
        statusLine = text;
        repaint (statusArea);
    }
}

void MainComponent::refreshRackViews()
{
    for (auto* controls : shownRackControls())
        controls->refreshFromEngine();
}

void MainComponent::showGlobalMute()
{
    // A session load, NEW or a remote command may have changed it: the toggle always shows
    // what the engine does.
    const auto muted = engine.muteAll.load();

    if (muteAllButton.getToggleState() != muted)
    {
        muteAllButton.setToggleState (muted, juce::dontSendNotification);
        repaint();   // the mute tint
    }
}

juce::String MainComponent::deviceStatusText()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return "No audio device: click AUDIO / MIDI";

    const auto rate = device->getCurrentSampleRate();
    const auto block = device->getCurrentBufferSizeSamples();
    const auto roundTrip = (device->getInputLatencyInSamples() + 2 * block + device->getOutputLatencyInSamples())
                             * 1000.0 / rate;
    const auto cpu = deviceManager.getCpuUsage();
    const auto cpuPercent = cpu < 0.0 ? 0 : juce::roundToInt (juce::jmin (cpu, 1.0) * 100.0);

    return kilohertzText (rate) + " kHz   " + juce::String (block) + " smp   round trip "
         + juce::String (roundTrip, 1) + " ms   CPU " + juce::String (cpuPercent) + " %";
}

void MainComponent::recheckMicPermission()
{
    if (micCheckTicks++ < 59)
        return;

    micCheckTicks = 0;

    if (operm::currentStatus() == operm::Status::authorised)
    {
        micBlocked = false;
        deviceManager.closeAudioDevice();
        deviceManager.restartLastAudioDevice();
    }
}

juce::String MainComponent::currentStatusText()
{
    auto text = deviceStatusText();

    if (micBlocked)
        recheckMicPermission();

    if (micBlocked)
        text = "macOS blocks audio inputs: click here, then allow Orvo Rack";

    if (statusText.isNotEmpty())
    {
        if (juce::Time::getMillisecondCounter() < statusUntil)
            text = statusText;
        else
            statusText.clear();
    }

    return text;
}
