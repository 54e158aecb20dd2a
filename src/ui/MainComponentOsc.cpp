// Remote control in the window: the first application of the saved setup, and the "OSC"
// window. Message thread.

#include "MainComponent.h"

#include "Palette.h"
#include "osc/OscAddressSpace.h"

namespace
{
// Fits the fixed positions in resized(): the widest items end at x = 20 + 520 = 540 and the help
// text at y = 178 + 276 = 454, which leaves margins of 20 and 16.
constexpr int oscWindowWidth = 560, oscWindowHeight = 470;
constexpr int statusRefreshHz = 5;
const juce::String portCharacters { "0123456789" };
const juce::String addressCharacters { "0123456789." };
// The limits only restrict typing: five digits still allow 99999, so apply() passes ports through
// portWithinRange.
constexpr int maxPortCharacters = 5, maxAddressCharacters = 15;   // "255.255.255.255"

/** The content of the "OSC" window: receiving and feedback switched on and off, their
    ports, the feedback host and the address received on, what applying them achieved, the
    last message received, and the address space. Every change is applied at once. */
class OscSettings : public juce::Component,
                    private juce::Timer
{
public:
    // Fills the controls from the remote's setup without sending notifications. apply() reads all
    // the controls at once, so if it ran while they were half filled it would overwrite the setup
    // with blanks.
    explicit OscSettings (MainComponent& ownerToUse)
        : owner (ownerToUse)
    {
        const auto& setup = owner.getRemote().setup;

        receiveToggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::green);
        receiveToggle.setToggleState (setup.oscIn, juce::dontSendNotification);
        sendToggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::accent);
        sendToggle.setToggleState (setup.oscOut, juce::dontSendNotification);

        setUpEditor (inPortEditor, juce::String (setup.oscInPort), maxPortCharacters, portCharacters);
        setUpEditor (outPortEditor, juce::String (setup.oscOutPort), maxPortCharacters, portCharacters);
        // A limit of 0 and no character set leave the host unrestricted, so names can be typed as
        // well as numeric addresses; usableHost vets the text in apply().
        setUpEditor (hostEditor, setup.oscHost, 0, {});
        setUpEditor (inAddressEditor, setup.oscInAddress, maxAddressCharacters, addressCharacters);

        helpEditor.setMultiLine (true, true);
        helpEditor.setReadOnly (true);
        helpEditor.setCaretVisible (false);
        // Set before the text, because a TextEditor uses its font for text inserted afterwards.
        helpEditor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.5f, juce::Font::plain));
        helpEditor.setText (orvo::osc::helpText(), false);

        receiveToggle.onClick = [this] { apply(); };
        sendToggle.onClick = [this] { apply(); };

        for (auto* component : std::initializer_list<juce::Component*> { &receiveToggle, &sendToggle, &inPortEditor, &outPortEditor,
                                                                         &hostEditor, &inAddressEditor, &helpEditor, &statusLabel, &lastLabel })
            addAndMakeVisible (component);

        useLightFieldColours();

        // Fills the two labels at once; the first timer tick comes only 200 ms later.
        timerCallback();
        startTimerHz (statusRefreshHz);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (orvo::colours::window);
        g.setColour (orvo::colours::text);
        g.setFont (orvo::boldFont (12.0f));

        const auto label = [&g] (const char* text, int x, int y, int w, int h)
        {
            g.drawText (text, x, y, w, h, juce::Justification::centredLeft, false);
        };

        // These captions are painted, not components, so their coordinates must be changed
        // together with those in resized(). The first one spans x = 170 to 250, exactly where
        // inPortEditor begins.
        label ("UDP PORT", 170, 22, 80, 20);
        label ("ADDRESS", 352, 22, 66, 20);
        label ("HOST", 170, 62, 50, 20);
        label ("PORT", 400, 62, 50, 20);
        label ("LAST MESSAGE", 20, 128, 200, 16);
    }

    void resized() override
    {
        // Positions are absolute and ignore the component's size: enlarging the window adds empty
        // space, and shrinking it cuts off the right and bottom edges.
        receiveToggle.setBounds (20, 18, 140, 28);
        inPortEditor.setBounds (250, 18, 90, 28);
        inAddressEditor.setBounds (420, 18, 110, 28);
        sendToggle.setBounds (20, 58, 140, 28);
        hostEditor.setBounds (215, 58, 175, 28);
        outPortEditor.setBounds (440, 58, 90, 28);
        statusLabel.setBounds (20, 96, 520, 22);
        lastLabel.setBounds (20, 146, 520, 22);
        helpEditor.setBounds (20, 178, 520, 276);
    }

private:
    // Polls the remote, so a new status or message shows up within about 200 ms. The constructor
    // and apply() also call it directly to refresh the labels without that wait.
    void timerCallback() override
    {
        const auto& last = owner.getRemote().getLastMessage();
        statusLabel.setText (owner.getRemote().getStatus(), juce::dontSendNotification);
        lastLabel.setText (last.isNotEmpty() ? last : juce::String ("(nothing received yet)"), juce::dontSendNotification);
    }

    /** Dark text on the window's light grey, like the painted labels. Set on the fields
        themselves: an editor colours its text when the text is set, under whatever look it
        had then, so a look given to the window later left dark text on a dark field. */
    void useLightFieldColours()
    {
        for (auto* toggle : { &receiveToggle, &sendToggle })
            toggle->setColour (juce::ToggleButton::textColourId, orvo::colours::text);

        for (auto* label : { &statusLabel, &lastLabel })
            label->setColour (juce::Label::textColourId, orvo::colours::text);

        for (auto* editor : { &inPortEditor, &outPortEditor, &hostEditor, &inAddressEditor, &helpEditor })
        {
            editor->setColour (juce::TextEditor::backgroundColourId, orvo::colours::btn);
            editor->setColour (juce::TextEditor::textColourId, orvo::colours::text);
            editor->setColour (juce::TextEditor::outlineColourId, orvo::colours::fieldOutline);
            editor->setColour (juce::TextEditor::focusedOutlineColourId, orvo::colours::accent);
            editor->applyColourToAllText (orvo::colours::text);
        }
    }

    // Shared by the four editable fields. The callbacks are attached after the text is set, and
    // both Return and loss of focus apply the values, so pressing Return and then leaving the
    // field applies them twice.
    void setUpEditor (juce::TextEditor& editor, const juce::String& text, int maxCharacters, const juce::String& allowed)
    {
        editor.setJustification (juce::Justification::centredLeft);
        editor.setFont (juce::Font (13.0f, juce::Font::plain));
        editor.setInputRestrictions (maxCharacters, allowed);
        editor.setText (text, false);
        editor.onReturnKey = [this] { apply(); };
        editor.onFocusLost = [this] { apply(); };
    }

    // Copies the controls into the remote's setup, puts that setup into effect, then writes the
    // corrected values back to the fields. Every call takes all six values, so clicking a toggle
    // also applies a port typed in another field.
    void apply()
    {
        // A reference, not a copy: the assignments below change the remote's own setup.
        auto& setup = owner.getRemote().setup;
        setup.oscIn = receiveToggle.getToggleState();
        setup.oscOut = sendToggle.getToggleState();
        // Text without digits reads as 0, so an empty field also goes through the range check
        // before it is stored.
        setup.oscInPort = orvo::OscSetup::portWithinRange (inPortEditor.getText().getIntValue());
        setup.oscOutPort = orvo::OscSetup::portWithinRange (outPortEditor.getText().getIntValue());
        setup.oscHost = orvo::OscSetup::usableHost (hostEditor.getText());
        setup.oscInAddress = orvo::OscSetup::usableInAddress (inAddressEditor.getText());
        // Must follow all the assignments above, since it acts on the setup as it stands at this
        // moment.
        owner.getRemote().applyOsc (owner.getShow().getSettings());

        // The fields show what is in effect: a port in its range, the loopback host for an empty one.
        inPortEditor.setText (juce::String (setup.oscInPort), false);
        outPortEditor.setText (juce::String (setup.oscOutPort), false);
        hostEditor.setText (setup.oscHost, false);
        inAddressEditor.setText (setup.oscInAddress, false);
        timerCallback();
    }

    // Must outlive this content, because the timer and the callbacks use it. The main component's
    // toolWindows is its last member, so it is destroyed before the remote is.
    MainComponent& owner;
    juce::ToggleButton receiveToggle { "RECEIVE" };
    juce::ToggleButton sendToggle { "SEND FEEDBACK" };
    juce::TextEditor inPortEditor, outPortEditor, hostEditor, inAddressEditor;
    juce::TextEditor helpEditor;
    juce::Label statusLabel, lastLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscSettings)
};
} // namespace

//==============================================================================
void MainComponent::setUpRemoteControl()
{
    // The saved setup has to be read before applyOsc(), which would otherwise act on the setup the
    // remote was constructed with.
    osc.setup = orvo::OscSetup::readFrom (show.getSettings());
    osc.applyOsc (show.getSettings());
}

void MainComponent::showOscSettings()
{
    auto content = std::make_unique<OscSettings> (*this);
    // Gives the content its size before it is handed over, which runs resized() and places the
    // controls.
    content->setSize (oscWindowWidth, oscWindowHeight);
    toolWindows.open (std::move (content), "OSC", false);
}
