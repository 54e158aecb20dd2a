// The "OSC" window on a real main component: opened without a modal state, its layout and
// fields, what its editors accept, applying on Return and on the toggles, and the status and
// last message it shows at its 5 Hz refresh.

#include "osc/OscAddressSpace.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;
using orvo::test::pumpMessages;

namespace
{
// Works the OSC window through its own components, as a user would. The fixture opens it with the
// main component's button, and childAt() finds each field by its exact bounds, so a changed layout
// turns a lookup into null. Clicks and Return keys arrive as posted messages, which is why
// pumpMessages() follows them before a result is read. What was applied is then read from the
// status label, the remote's setup and the stored settings, and the last test measures the
// contrast in a snapshot.
int freePort()
{
    juce::DatagramSocket probe;
    // Port 0 lets the system choose an unused port; the socket gives it up when probe goes out of
    // scope.
    probe.bindToPort (0);
    return probe.getBoundPort();
}

class OscSettingsWindow : public testing::Test
{
protected:
    OscSettingsWindow()
    {
        partsOf (*main).oscButton.triggerClick();
        pumpMessages (50);
    }

    juce::Array<juce::DialogWindow*> oscWindows()     { return orvo::test::dialogsNamed ("OSC"); }

    /** The child of the first window's content at these bounds, as the type asked for. */
    template <typename Type>
    Type* childAt (juce::Rectangle<int> bounds)
    {
        // Needs an open window. The match is on position and size in the content's coordinates,
        // and a child of another type at that place gives null as well.
        for (auto* child : oscWindows().getFirst()->getContentComponent()->getChildren())
            if (child->getBounds() == bounds)
                return dynamic_cast<Type*> (child);

        return nullptr;
    }

    juce::ToggleButton* receiveToggle()     { return childAt<juce::ToggleButton> ({ 20, 18, 140, 28 }); }
    juce::TextEditor* inPortEditor()        { return childAt<juce::TextEditor> ({ 250, 18, 90, 28 }); }
    juce::TextEditor* inAddressEditor()     { return childAt<juce::TextEditor> ({ 420, 18, 110, 28 }); }
    juce::ToggleButton* sendToggle()        { return childAt<juce::ToggleButton> ({ 20, 58, 140, 28 }); }
    juce::TextEditor* hostEditor()          { return childAt<juce::TextEditor> ({ 215, 58, 175, 28 }); }
    juce::TextEditor* outPortEditor()       { return childAt<juce::TextEditor> ({ 440, 58, 90, 28 }); }
    juce::Label* statusLabel()              { return childAt<juce::Label> ({ 20, 96, 520, 22 }); }
    juce::Label* lastLabel()                { return childAt<juce::Label> ({ 20, 146, 520, 22 }); }
    juce::TextEditor* helpEditor()          { return childAt<juce::TextEditor> ({ 20, 178, 520, 276 }); }

    /** Replaces the editor's text as typing would, then presses Return, which the editor
        hands on as a posted message. */
    static void typeAndReturn (juce::TextEditor& editor, const juce::String& typed)
    {
        editor.selectAll();
        // Passes through the editor's input filter, which setText() would bypass, and replaces the
        // selection, so an empty string clears the editor.
        editor.insertTextAtCaret (typed);
        editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages (50);
    }

    // Declared in this order so that the main component goes before its settings folder.
    orvo::test::ScopedConfigHome configHome;
    std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
};
} // namespace

TEST_F (OscSettingsWindow, OpensWithoutAModalStateAndShowsTheSetupStatusAndHelp)
{
    ASSERT_EQ (oscWindows().size(), 1);
    auto& window = *oscWindows().getFirst();
    EXPECT_TRUE (window.isVisible());
    EXPECT_FALSE (window.isCurrentlyModal());
    EXPECT_FALSE (main->isCurrentlyBlockedByAnotherModalComponent()) << "the main window keeps taking clicks";
    EXPECT_FALSE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xffd6d9dd));
    // Room for the fields: the widest end at x 20 + 520 = 540 and the help text at y 178 + 276 =
    // 454.
    EXPECT_GE (window.getContentComponent()->getWidth(), 560);
    EXPECT_GE (window.getContentComponent()->getHeight(), 470);

    ASSERT_NE (receiveToggle(), nullptr);
    ASSERT_NE (sendToggle(), nullptr);
    EXPECT_EQ (receiveToggle()->getButtonText(), "RECEIVE");
    EXPECT_EQ (sendToggle()->getButtonText(), "SEND FEEDBACK");
    EXPECT_FALSE (receiveToggle()->getToggleState() || sendToggle()->getToggleState());

    for (const auto& [editor, text] : { std::pair { inPortEditor(), "8000" }, { outPortEditor(), "9000" },
                                        { hostEditor(), "127.0.0.1" }, { inAddressEditor(), "0.0.0.0" } })
    {
        ASSERT_NE (editor, nullptr) << text;
        EXPECT_EQ (editor->getText(), text);
    }

    ASSERT_NE (helpEditor(), nullptr);
    EXPECT_EQ (helpEditor()->getText(), orvo::osc::helpText());
    EXPECT_TRUE (helpEditor()->isReadOnly());
    EXPECT_TRUE (helpEditor()->isMultiLine());

    ASSERT_NE (statusLabel(), nullptr);
    ASSERT_NE (lastLabel(), nullptr);
    EXPECT_EQ (statusLabel()->getText(), "Receive off");
    EXPECT_EQ (lastLabel()->getText(), "(nothing received yet)");

    partsOf (*main).oscButton.triggerClick();
    pumpMessages (50);
    EXPECT_EQ (oscWindows().size(), 2) << "each click opens another window";
}

TEST_F (OscSettingsWindow, EditorsTakeWhatAPortOrAnAddressCanHoldAndReturnApplies)
{
    ASSERT_NE (inPortEditor(), nullptr);
    const auto port = juce::String (freePort());

    // With 40123 as the port, the "x" is refused and the nines exceed five digits, which leaves
    // 40123.
    typeAndReturn (*inPortEditor(), port + "x99");
    EXPECT_EQ (inPortEditor()->getText(), port) << "at most five digits";
    EXPECT_EQ (statusLabel()->getText(), "Receive off");

    receiveToggle()->triggerClick();
    pumpMessages (50);
    EXPECT_TRUE (main->getRemote().setup.oscIn);
    EXPECT_EQ (statusLabel()->getText(), "Listening on UDP " + port + " on all interfaces");

    // The letters and blanks are dropped, leaving the nine characters of the address. Receiving is
    // on, so the new address shows without a second click on the toggle.
    typeAndReturn (*inAddressEditor(), "127.0.0.1 or any name");
    EXPECT_EQ (inAddressEditor()->getText(), "127.0.0.1") << "digits and dots, at most fifteen";
    EXPECT_EQ (statusLabel()->getText(), "Listening on UDP " + port + " on 127.0.0.1");

    typeAndReturn (*inAddressEditor(), "");
    EXPECT_EQ (inAddressEditor()->getText(), "0.0.0.0") << "an empty address is every interface";

    // Five digits pass the editor, so the range is enforced when Return applies the value: 99999
    // comes down to 65535, and an empty text ends at 1.
    typeAndReturn (*outPortEditor(), "99999");
    EXPECT_EQ (outPortEditor()->getText(), "65535");
    typeAndReturn (*outPortEditor(), "");
    EXPECT_EQ (outPortEditor()->getText(), "1");

    typeAndReturn (*hostEditor(), "  ");
    EXPECT_EQ (hostEditor()->getText(), "127.0.0.1") << "an empty host is the loopback address";

    sendToggle()->triggerClick();
    pumpMessages (50);
    // Brings the earlier steps together: the emptied address reads as all interfaces, and the
    // feedback port is the 1 left by the empty text.
    EXPECT_EQ (statusLabel()->getText(), "Listening on UDP " + port + " on all interfaces   |   Feedback to 127.0.0.1:1");

    // The settings hold the values as corrected, not as typed.
    auto& settings = main->getShow().getSettings();
    EXPECT_TRUE (settings.getBoolValue ("oscIn") && settings.getBoolValue ("oscOut"));
    EXPECT_EQ (settings.getValue ("oscInPort"), port);
    EXPECT_EQ (settings.getValue ("oscOutPort"), "1");
    EXPECT_EQ (settings.getValue ("oscInAddress"), "0.0.0.0");
}

TEST_F (OscSettingsWindow, TheLastMessageReceivedShowsAtTheNextRefresh)
{
    ASSERT_NE (lastLabel(), nullptr);
    // Handed straight to the remote, so no socket is needed and receiving stays off.
    main->getRemote().handleOsc (juce::OSCMessage ("/orvorack/MUTEALL", (juce::int32) 1));

    // At 5 Hz a refresh is due every 200 ms, so the limit leaves time for about ten.
    EXPECT_TRUE (orvo::test::pumpUntil ([this] { return lastLabel()->getText() == "/orvorack/MUTEALL 1"; }, 2000));
    // The message is shown even though it does not switch mute-all on.
    EXPECT_FALSE (main->getShow().getEngine().isMuteAllOn());
}

TEST_F (OscSettingsWindow, EveryFieldsTextStandsOutFromItsBackground)
{
    ASSERT_EQ (oscWindows().size(), 1);
    auto* content = oscWindows().getFirst()->getContentComponent();
    const auto shot = content->createComponentSnapshot (content->getLocalBounds());

    for (auto* field : std::initializer_list<juce::Component*> { receiveToggle(), inPortEditor(), hostEditor(), statusLabel(),
                                                                 lastLabel(), helpEditor() })
    {
        ASSERT_NE (field, nullptr);
        const auto area = field->getBounds().reduced (4);
        // Takes the bottom right corner as background, which relies on no text reaching it.
        // getRight() and getBottom() lie one past the area: for the status label, (20, 96, 520,
        // 22) shrinks to (24, 100, 512, 14), and the pixel read is (535, 113).
        const auto background = shot.getPixelAt (area.getRight() - 1, area.getBottom() - 1);
        const auto ink = orvo::test::mostInkedPixel (shot, area, background);
        EXPECT_GT (orvo::test::colourDistance (ink, background), 200)
            << field->getBounds().toString() << ": text " << ink.toDisplayString (false) << " on " << background.toDisplayString (false);
    }
}
