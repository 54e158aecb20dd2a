#include "RackLookAndFeel.h"

#include "Palette.h"

RackLookAndFeel::RackLookAndFeel()
{
    const juce::Colour white { 0xffffffff };

    setColour (juce::ComboBox::textColourId, col::text);
    setColour (juce::ComboBox::arrowColourId, col::dim);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xfff1f2f4));
    setColour (juce::PopupMenu::textColourId, col::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, col::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::Label::textColourId, col::text);
    setColour (juce::Label::textWhenEditingColourId, col::text);
    setColour (juce::TextEditor::backgroundColourId, white);
    setColour (juce::TextEditor::textColourId, col::text);
    setColour (juce::TextEditor::highlightColourId, col::accent.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ScrollBar::thumbColourId, col::dim.withAlpha ((juce::uint8) 0x80));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xffe8eaed));
    setColour (juce::AlertWindow::textColourId, col::text);
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xffd6d9dd));
    setColour (juce::DocumentWindow::textColourId, col::text);
    setColour (juce::TextButton::textColourOffId, col::text);
    setColour (juce::TextButton::textColourOnId, col::text);
}
