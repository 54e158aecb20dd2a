// The "Audio / MIDI" dialog: the framework's audio device selector above a list of the
// MIDI inputs, both working directly on the main component's device manager.

#include "AudioSettingsLayout.h"
#include "MainComponent.h"
#include "Palette.h"
#include "show/SettingsKeys.h"

namespace
{
constexpr int midiRowHeight = 26;
const juce::String midiHeading { "MIDI inputs (Program Change, MTC)" };
const juce::String noMidiInput { "No MIDI input found" };
const juce::String jackMidiIn { "JACK MIDI in" };
const juce::String jackMidiNoServer { "JACK MIDI in (no JACK server)" };

/** One toggle per MIDI input device present, under a heading, then the toggle of the
    host's own JACK MIDI port; rebuilt on every change the device manager or that port
    announces, so that several open dialogs stay in step. */
class MidiInputList : public juce::Component,
                      private juce::ChangeListener
{
public:
    MidiInputList (juce::AudioDeviceManager& manager, orvo::JackMidiInput& jack, juce::PropertiesFile& settingsFile)
        : deviceManager (manager), jackMidi (jack), settings (settingsFile)
    {
        deviceManager.addChangeListener (this);
        jackMidi.addChangeListener (this);
        jackToggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::accent);
        jackToggle.onClick = [this] { jackToggled(); };
        addAndMakeVisible (jackToggle);
        rebuild();
    }

    ~MidiInputList() override
    {
        jackMidi.removeChangeListener (this);
        deviceManager.removeChangeListener (this);
    }

    void paint (juce::Graphics& g) override
    {
        const auto width = getWidth();

        g.setColour (orvo::colours::text);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText (midiHeading, 4, 0, juce::jmax (0, width - 4), juce::jmin (getHeight(), 22),
                    juce::Justification::centredLeft, true);

        if (toggles.isEmpty())
        {
            g.setColour (orvo::colours::dim);
            g.setFont (juce::Font (11.0f));
            g.drawText (noMidiInput, 4, midiRowHeight, width - 8, 22, juce::Justification::centredLeft, true);
        }
    }

    void resized() override
    {
        const auto toggleWidth = juce::jmin (getWidth(), 360);

        for (int i = 0; i < toggles.size(); ++i)
            toggles.getUnchecked (i)->setBounds (0, midiRowHeight * (i + 1), toggleWidth, 24);

        jackToggle.setBounds (0, midiRowHeight * getNumRows(), toggleWidth, 24);
    }

    /** The rows under the heading: the devices (or the line that says there is none), then
        the JACK port. */
    int getNumRows() const noexcept
    {
        return juce::jmax (1, toggles.size()) + 1;
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        rebuild();
    }

    void rebuild()
    {
        toggles.clear();
        identifiers.clear();

        for (const auto& device : juce::MidiInput::getAvailableDevices())
            addToggleFor (device);

        showJackState();
        resized();
        repaint();
    }

    void addToggleFor (const juce::MidiDeviceInfo& device)
    {
        auto* toggle = toggles.add (std::make_unique<juce::ToggleButton> (device.name));
        toggle->setColour (juce::ToggleButton::tickColourId, orvo::colours::accent);
        toggle->setToggleState (deviceManager.isMidiInputDeviceEnabled (device.identifier), juce::dontSendNotification);
        toggle->onClick = [this, toggle, identifier = device.identifier]
        {
            deviceManager.setMidiInputDeviceEnabled (identifier, toggle->getToggleState());
        };

        identifiers.add (device.identifier);
        addAndMakeVisible (toggle);
    }

    /** On, but without a server to open the port on, the toggle says so. */
    void showJackState()
    {
        const auto on = jackMidi.isEnabled();
        jackToggle.setToggleState (on, juce::dontSendNotification);
        jackToggle.setButtonText (on && ! jackMidi.isConnected() ? jackMidiNoServer : jackMidiIn);
    }

    void jackToggled()
    {
        const auto on = jackToggle.getToggleState();
        jackMidi.setEnabled (on);
        orvo::setting::jackMidiIn.writeTo (settings, on);
        showJackState();
    }

    juce::AudioDeviceManager& deviceManager;
    orvo::JackMidiInput& jackMidi;
    juce::PropertiesFile& settings;
    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::StringArray identifiers;
    juce::ToggleButton jackToggle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputList)
};

/** The dialog's content: the audio device selector with the MIDI input list below it. */
class AudioSettingsPanel : public juce::Component
{
public:
    AudioSettingsPanel (juce::AudioDeviceManager& deviceManager, orvo::JackMidiInput& jackMidi,
                        juce::PropertiesFile& settings)
        : selector (deviceManager, 0, 256, 0, 256, false, false, false, false),
          midiInputs (deviceManager, jackMidi, settings)
    {
        addAndMakeVisible (selector);
        addAndMakeVisible (midiInputs);
        setSize (600, 640);
    }

    ~AudioSettingsPanel() override = default;

    void resized() override
    {
        const auto width = getWidth();
        const juce::Rectangle<int> area { 8, 8, juce::jmax (0, width - 16), juce::jmax (0, getHeight() - 16) };
        const auto listHeight = orvo::midiInputListHeight (midiInputs.getNumRows(), area.getHeight());

        midiInputs.setBounds (16, area.getBottom() - listHeight, juce::jmax (0, width - 24), listHeight);
        selector.setBounds (area.withTrimmedBottom (listHeight));
    }

private:
    juce::AudioDeviceSelectorComponent selector;
    MidiInputList midiInputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsPanel)
};
} // namespace

//==============================================================================
int orvo::midiInputListHeight (int numRows, int availableHeight)
{
    const auto rows = juce::jmax (1, numRows) + 1;
    return juce::jmin (220, midiRowHeight * rows, availableHeight);
}

void MainComponent::showAudioSettings()
{
    toolWindows.open (std::make_unique<AudioSettingsPanel> (show.getDeviceManager(), show.getJackMidi(), show.getSettings()),
                      "Audio / MIDI", true);
}
