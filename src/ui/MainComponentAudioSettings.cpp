// The "Audio / MIDI" dialog: the framework's audio device selector above a list of the
// MIDI inputs, both working directly on the main component's device manager.

#include "AudioSettingsLayout.h"
#include "MainComponent.h"
#include "Palette.h"

namespace
{
constexpr int midiRowHeight = 26;
const juce::String midiHeading { "MIDI inputs (Program Change, MTC)" };
const juce::String noMidiInput { "No MIDI input found" };

/** One toggle per MIDI input device present, under a heading; rebuilt on every change the
    device manager announces, so that several open dialogs stay in step. */
class MidiInputList : public juce::Component,
                      private juce::ChangeListener
{
public:
    explicit MidiInputList (juce::AudioDeviceManager& manager)
        : deviceManager (manager)
    {
        deviceManager.addChangeListener (this);
        rebuild();
    }

    ~MidiInputList() override
    {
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
    }

    int getNumInputs() const noexcept
    {
        return toggles.size();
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

    juce::AudioDeviceManager& deviceManager;
    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::StringArray identifiers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputList)
};

/** The dialog's content: the audio device selector with the MIDI input list below it. */
class AudioSettingsPanel : public juce::Component
{
public:
    explicit AudioSettingsPanel (juce::AudioDeviceManager& deviceManager)
        : selector (deviceManager, 0, 256, 0, 256, false, false, false, false),
          midiInputs (deviceManager)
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
        const auto listHeight = orvo::midiInputListHeight (midiInputs.getNumInputs(), area.getHeight());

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
int orvo::midiInputListHeight (int numInputs, int availableHeight)
{
    const auto rows = juce::jmax (1, numInputs) + 1;
    return juce::jmin (220, midiRowHeight * rows, availableHeight);
}

void MainComponent::showAudioSettings()
{
    toolWindows.open (std::make_unique<AudioSettingsPanel> (deviceManager), "Audio / MIDI", true);
}
