/*
 * Checks the height rule of the MIDI input list, then opens the audio dialog from a real
 * MainComponent and reads the list's layout, colours and text. A test clicks the audio button
 * through partsOf, pumps messages so that the click is handled, and finds the dialogs on the
 * desktop by title. The main component must go before its settings folder, and the open dialogs
 * before the main component's device manager.
 */
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"
#include "ui/AudioSettingsLayout.h"
#include "ui/MainComponent.h"

using orvo::test::partsOf;
using orvo::test::pumpMessages;

namespace
{
juce::Array<juce::DialogWindow*> audioDialogs()
{
    return orvo::test::dialogsNamed ("Audio / MIDI");
}

/** The part of the dialog's content that is not the framework's device selector. */
juce::Component* midiInputListOf (juce::DialogWindow& dialog)
{
    // Relies on the content holding just the selector and the list. Callers check for null before
    // use.
    for (auto* child : dialog.getContentComponent()->getChildren())
        if (dynamic_cast<juce::AudioDeviceSelectorComponent*> (child) == nullptr)
            return child;

    return nullptr;
}

class AudioSettingsDialog : public testing::Test
{
protected:
    // Declared in this order so that the main component goes before its settings folder.
    orvo::test::ScopedConfigHome configHome;
    // On the heap so that a test can destroy it early, while dialogs are still open.
    std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
};
} // namespace

//==============================================================================
TEST (MidiInputListHeight, GrowsByOneRowPerInputBetweenItsLimits)
{
    struct Case { int inputs, available, expected; };

    // A row is 26 pixels: one for the heading, one per input, and one for the message when there
    // is no input. So 3 inputs need 26 * (1 + 3) = 104, while 8 would need 234 and stop at the
    // limit of 220. The available height caps the result, down to 0.
    for (const auto& c : { Case { 0, 624, 52 }, Case { 1, 624, 52 }, Case { 3, 624, 104 },
                           Case { 7, 624, 208 }, Case { 8, 624, 220 }, Case { 30, 624, 220 },
                           Case { 3, 80, 80 }, Case { 0, 0, 0 } })
        EXPECT_EQ (orvo::midiInputListHeight (c.inputs, c.available), c.expected)
            << c.inputs << " inputs in " << c.available << " pixels";
}

TEST_F (AudioSettingsDialog, WithoutMidiDevicesTheListSaysSoUnderItsHeadingAboveTheJackToggle)
{
    ASSERT_TRUE (juce::MidiInput::getAvailableDevices().isEmpty()) << "these machines have no MIDI input";

    partsOf (*main).audioButton.triggerClick();
    // triggerClick() only posts the click, so there is no dialog until messages are pumped.
    pumpMessages (50);

    const auto dialogs = audioDialogs();
    ASSERT_EQ (dialogs.size(), 1);
    auto& dialog = *dialogs.getFirst();
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getBackgroundColour(), juce::Colour (0xffd6d9dd));

    // The window manager may give the content a little more than its 600 x 640.
    auto* content = dialog.getContentComponent();
    ASSERT_NE (content, nullptr);
    const auto width = content->getWidth(), height = content->getHeight();
    EXPECT_GE (width, 600);
    EXPECT_GE (height, 640);

    auto* list = midiInputListOf (dialog);
    ASSERT_NE (list, nullptr);
    // 78 is the 52 of a list without inputs plus a 26 pixel row for the JACK toggle. In a content
    // of 600 x 640 the list spans x 16 to 592 and y 554 to 632, 8 pixels from the right and bottom
    // edges.
    EXPECT_EQ (list->getBounds(), juce::Rectangle<int> (16, height - 8 - 78, width - 24, 78));
    ASSERT_EQ (list->getNumChildComponents(), 1);
    EXPECT_EQ (list->getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 52, 360, 24)) << "the JACK toggle";

    const auto image = list->createComponentSnapshot (list->getLocalBounds());
    const auto ink = [&image] (juce::Rectangle<int> area)
    {
        return orvo::test::mostInkedPixel (image, area, juce::Colours::transparentBlack);
    };

    EXPECT_TRUE (orvo::test::coloursMatch (ink ({ 0, 0, 300, 22 }), juce::Colour (0xff23262b), 3)) << "heading";
    EXPECT_TRUE (orvo::test::coloursMatch (ink ({ 0, 26, 300, 22 }), juce::Colour (0xff5d636b), 3)) << "no input found";
}

// The unit tests' JACK server name is one no server runs under.
TEST_F (AudioSettingsDialog, TheJackToggleIsOnByDefaultSaysWhenThereIsNoServerAndKeepsItsSetting)
{
    partsOf (*main).audioButton.triggerClick();
    pumpMessages (50);
    ASSERT_EQ (audioDialogs().size(), 1);
    auto* list = midiInputListOf (*audioDialogs().getFirst());
    ASSERT_NE (list, nullptr);
    auto* toggle = dynamic_cast<juce::ToggleButton*> (list->getChildComponent (0));
    ASSERT_NE (toggle, nullptr);

    EXPECT_TRUE (main->getShow().getJackMidi().isEnabled());
    EXPECT_TRUE (toggle->getToggleState());
    EXPECT_EQ (toggle->getButtonText(), "JACK MIDI in (no JACK server)");

    toggle->triggerClick();
    pumpMessages (50);

    EXPECT_FALSE (main->getShow().getJackMidi().isEnabled());
    EXPECT_EQ (toggle->getButtonText(), "JACK MIDI in");
    // The default passed here is true, so this fails unless the click really stored false.
    EXPECT_FALSE (main->getShow().getSettings().getBoolValue ("jackMidiIn", true));
}

TEST_F (AudioSettingsDialog, EveryClickOpensAnIndependentDialogThatClosingDeletes)
{
    partsOf (*main).audioButton.triggerClick();
    partsOf (*main).audioButton.triggerClick();
    pumpMessages (50);

    // A snapshot of raw pointers: dialogs[0] must not be used once that dialog has closed, while
    // dialogs[1] still identifies the one left open.
    auto dialogs = audioDialogs();
    ASSERT_EQ (dialogs.size(), 2);
    EXPECT_NE (dialogs[0]->getContentComponent(), dialogs[1]->getContentComponent());
    EXPECT_FALSE (dialogs[1]->isCurrentlyModal());
    EXPECT_FALSE (main->isCurrentlyBlockedByAnotherModalComponent()) << "the main window keeps taking clicks";

    juce::Component::SafePointer<juce::Component> firstContent (dialogs[0]->getContentComponent());
    dialogs[0]->userTriedToCloseWindow();
    pumpMessages (100);

    EXPECT_EQ (firstContent.getComponent(), nullptr) << "the panel goes with its dialog";
    ASSERT_EQ (audioDialogs().size(), 1);
    EXPECT_EQ (audioDialogs().getFirst(), dialogs[1]);
}

TEST_F (AudioSettingsDialog, OpenDialogsCloseBeforeTheDeviceManagerGoes)
{
    partsOf (*main).audioButton.triggerClick();
    partsOf (*main).audioButton.triggerClick();
    pumpMessages (50);
    ASSERT_EQ (audioDialogs().size(), 2);

    // No messages are pumped after this, so the dialogs must be gone when the destructor returns;
    // a deferred close would come too late.
    main.reset();

    EXPECT_TRUE (audioDialogs().isEmpty());
}
