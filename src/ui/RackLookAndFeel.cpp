/*
 * Draws the application's buttons, toggles, channel boxes, faders and alert boxes in place of
 * JUCE's stock look. The constructor fills in the colours that components look up by ID, and JUCE
 * calls the drawing methods whenever such a component paints. Most shapes are computed from the
 * component's current size, with clamps for very small ones. Alert boxes need two steps: the
 * message is stored on the window when it is created and read back each time the box is drawn.
 */
#include "RackLookAndFeel.h"

#include "Palette.h"

#include <cmath>

namespace
{
const juce::Colour buttonOutline { 0xff9ea3aa };
const juce::Colour toggleOutlineHover { 0xffaeb2b8 };
const juce::Colour toggleDotOff { 0xffb3b8be };
const juce::Colour comboBody { 0xfff4f5f7 };
const juce::Colour thumbTop { 0xfff7f8f9 };
const juce::Colour thumbBottom { 0xffb8bdc3 };

// The key that links createAlertWindow, which stores the message under it, to drawAlertBox, which
// reads it.
const juce::Identifier alertMessageProperty { "orvoAlertMessage" };
constexpr float alertIconSize = 48.0f;

/** The pill of a toggle that is on: about 15 % of the way from the button body towards the
    tick colour, slightly transparent. */
juce::Colour pillTintTowards (juce::Colour tick)
{
    // Moves one channel by 38/256 of the distance to the target. From 200 towards 100 that is
    // -14.8, floored to -15, giving 185; towards 250 it is 7.4, floored to 7, giving 207. The
    // result stays between body and target, so the cast back to a byte cannot overflow.
    const auto channel = [] (juce::uint8 body, juce::uint8 target)
    {
        const auto step = std::floor (((int) target - (int) body) * 38 / 256.0);
        return (juce::uint8) ((int) body + (int) step);
    };

    return juce::Colour (channel (orvo::colours::btn.getRed(), tick.getRed()),
                         channel (orvo::colours::btn.getGreen(), tick.getGreen()),
                         channel (orvo::colours::btn.getBlue(), tick.getBlue()),
                         (juce::uint8) 0x98);
}

/** Where the value 0.0 sits along the slider's track, in the same coordinates as the thumb position. */
float zeroPosition (juce::Slider& slider, int x, int y, int width, int height, bool vertical)
{
    // Asking the slider for the proportion keeps the mark right for a skewed range too. On a
    // linear range of -60 to 12 the value 0 lies at 0.833; on a vertical track 120 pixels high it
    // is 20 pixels from the top, because y grows downwards while values grow upwards.
    const auto proportion = (float) slider.valueToProportionOfLength (0.0);

    return vertical ? (1.0f - proportion) * (float) height + (float) y
                    : proportion * (float) width + (float) x;
}

void drawThumbBody (juce::Graphics& g, juce::Rectangle<float> thumb, float corner)
{
    // The gradient is anchored to the thumb's own top and bottom, so the shading travels with it
    // instead of changing along the track.
    g.setGradientFill (juce::ColourGradient (thumbTop, 0.0f, thumb.getY(),
                                             thumbBottom, 0.0f, thumb.getBottom(), false));
    g.fillRoundedRectangle (thumb, corner);

    g.setColour (orvo::colours::steel);
    g.drawRoundedRectangle (thumb, corner, 1.0f);
}

void drawTrackWithFill (juce::Graphics& g, juce::Rectangle<float> track, juce::Rectangle<float> fill)
{
    g.setColour (orvo::colours::well);
    g.fillRoundedRectangle (track, 2.5f);

    // At 0xcc, or 80 % opacity, the well drawn beneath still shows through the fill.
    g.setColour (orvo::withAlphaByte (orvo::colours::accent, 0xcc));
    g.fillRoundedRectangle (fill, 2.5f);
}

void drawVerticalFader (juce::Graphics& g, int x, int y, int width, int height, float pos, float zero)
{
    const auto cx = (float) x + (float) width / 2.0f;

    // The fill runs between the thumb and the zero mark, whichever is higher. With zero at 80, a
    // thumb at 50 fills 50 to 80 and a thumb at 110 fills 80 to 110; the absolute difference keeps
    // the height from going negative.
    drawTrackWithFill (g, { cx - 2.5f, (float) y, 5.0f, (float) height },
                          { cx - 2.5f, juce::jmin (pos, zero), 5.0f, std::abs (pos - zero) });

    // The zero mark is drawn before the thumb, so that a thumb resting on 0 covers it.
    g.setColour (orvo::withAlphaByte (orvo::colours::dim, 0x99));
    g.drawHorizontalLine ((int) zero, cx - 9.0f, cx + 9.0f);

    const auto thumbWidth = (float) width - 6.0f;
    const juce::Rectangle<float> thumb { cx - thumbWidth / 2.0f, pos - 15.0f, thumbWidth, 30.0f };

    // The shadow is the thumb's shape moved down by two pixels. It must precede the body, which
    // then leaves only the lower edge of it visible.
    g.setColour (orvo::withAlphaByte (juce::Colours::black, 0x2e));
    g.fillRoundedRectangle (thumb.translated (0.0f, 2.0f), 4.0f);

    drawThumbBody (g, thumb, 4.0f);

    const auto gripLeft = thumb.getX() + 5.0f, gripRight = thumb.getRight() - 5.0f;

    // The grip lines are inset by 5 pixels at both ends, so they have a length only when the
    // slider area is wider than 16 pixels.
    if (gripRight > gripLeft)
    {
        g.setColour (orvo::withAlphaByte (juce::Colours::black, 0x1f));

        // The offsets leave out 0 because the value line below is drawn there.
        for (auto offset : { -8.0f, -4.0f, 4.0f, 8.0f })
            g.drawHorizontalLine ((int) (pos + offset), gripLeft, gripRight);
    }

    // This line is centred on pos and shows the exact value, which the 30-pixel thumb alone would
    // leave vague.
    g.setColour (orvo::colours::text);
    g.fillRect (juce::Rectangle<float> (thumb.getX() + 3.0f, pos - 1.0f, thumb.getWidth() - 6.0f, 2.0f));
}

void drawHorizontalFader (juce::Graphics& g, int x, int y, int width, int height, float pos, float zero)
{
    const auto cy = (float) y + (float) height / 2.0f;

    // Same rule as in the vertical fader, turned on its side: the smaller of the two positions is
    // the left edge, so the fill grows from zero in either direction.
    drawTrackWithFill (g, { (float) x, cy - 2.5f, (float) width, 5.0f },
                          { juce::jmin (pos, zero), cy - 2.5f, std::abs (pos - zero), 5.0f });

    g.setColour (orvo::withAlphaByte (orvo::colours::dim, 0x99));
    g.drawVerticalLine ((int) zero, cy - 7.0f, cy + 7.0f);

    const auto thumbHeight = (float) height - 4.0f;
    const juce::Rectangle<float> thumb { pos - 7.0f, cy - thumbHeight / 2.0f, 14.0f, thumbHeight };

    drawThumbBody (g, thumb, 3.0f);

    const auto lineTop = thumb.getY() + 3.0f, lineBottom = thumb.getBottom() - 3.0f;

    // An area 22 pixels high gives a thumb of 18 and a line of 12. At 10 or less nothing is left
    // for the line.
    if (lineBottom > lineTop)
    {
        g.setColour (orvo::colours::text);
        g.drawVerticalLine ((int) pos, lineTop, lineBottom);
    }
}

/** An amber warning triangle with "!", or a blue disc with "?" or "i". */
void drawAlertIcon (juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area)
{
    const auto warning = type == juce::MessageBoxIconType::WarningIcon;
    juce::Path shape;

    if (warning)
    {
        // The apex is at the top centre and the base spans the full width; the corners are rounded
        // afterwards by rebuilding the path.
        shape.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
        shape = shape.createPathWithRoundedCorners (4.0f);
    }
    else
    {
        shape.addEllipse (area);
    }

    g.setColour (warning ? orvo::colours::amber : orvo::colours::accent);
    g.fillPath (shape);

    g.setColour (juce::Colours::white);
    g.setFont (orvo::boldFont (area.getHeight() * 0.6f));
    // The "!" is centred in the lower 70 % of the area, where the triangle is wide enough for it.
    // Types other than warning and info get the "?".
    g.drawText (warning ? "!" : type == juce::MessageBoxIconType::InfoIcon ? "i" : "?",
                warning ? area.withTrimmedTop (area.getHeight() * 0.3f) : area, juce::Justification::centred, false);
}
} // namespace

//==============================================================================
RackLookAndFeel::RackLookAndFeel()
{
    // These apply to components that have no colour of their own for the ID. Several drawing
    // methods below use the palette directly, so a change here does not reach the button text or
    // the combo box arrow.
    setColour (juce::ComboBox::textColourId, orvo::colours::text);
    setColour (juce::ComboBox::arrowColourId, orvo::colours::dim);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xfff1f2f4));
    setColour (juce::PopupMenu::textColourId, orvo::colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, orvo::colours::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::Label::textColourId, orvo::colours::text);
    setColour (juce::Label::textWhenEditingColourId, orvo::colours::text);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    setColour (juce::TextEditor::textColourId, orvo::colours::text);
    setColour (juce::TextEditor::highlightColourId, orvo::colours::accent.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, orvo::colours::dim.withAlpha ((juce::uint8) 0x80));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xffe8eaed));
    setColour (juce::AlertWindow::textColourId, orvo::colours::text);
    setColour (juce::ResizableWindow::backgroundColourId, orvo::colours::window);
    setColour (juce::DocumentWindow::textColourId, orvo::colours::text);
    setColour (juce::TextButton::textColourOffId, orvo::colours::text);
    setColour (juce::TextButton::textColourOnId, orvo::colours::text);
}

//==============================================================================
void RackLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool isMouseOver, bool isButtonDown)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const juce::Rectangle<float> body { 1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f) };
    constexpr float corner = 6.0f;

    // Hovering brightens only the top of the gradient and pressing darkens only the bottom, so
    // both can show together. The background colour JUCE passes in is ignored.
    g.setGradientFill (juce::ColourGradient (orvo::colours::btn.brighter (isMouseOver ? 0.08f : 0.03f), 0.0f, 1.0f,
                                             orvo::colours::btn.darker (isButtonDown ? 0.12f : 0.04f), 0.0f, h - 1.0f,
                                             false));
    g.fillRoundedRectangle (body, corner);

    auto outline = buttonOutline;
    auto thickness = 1.0f;

    // The "on" colour is looked up on the button, so each button can have its own. It tints the
    // finished gradient at about 18 % and replaces the outline.
    if (button.getToggleState())
    {
        outline = button.findColour (juce::TextButton::buttonOnColourId);
        thickness = 1.5f;

        g.setColour (orvo::withAlphaByte (outline, 0x2e));
        g.fillRoundedRectangle (body, corner);
    }

    g.setColour (outline);
    g.drawRoundedRectangle (body, corner, thickness);
}

juce::Font RackLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The size grows with the button up to a height of 25 and then stays at 12: a height of 20
    // gives 9.6. JUCE also asks for this font when it fits a button's width to its text, so
    // drawButtonText must use the same one.
    return juce::Font (juce::jmin (12.0f, 0.48f * (float) buttonHeight), juce::Font::bold);
}

void RackLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (button.isEnabled() ? orvo::colours::text : orvo::withAlphaByte (orvo::colours::dim, 0x80));

    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (4.0f, 0.0f, juce::jmax (0.0f, w - 8.0f), juce::jmax (0.0f, h)),
                juce::Justification::centred, true);
}

void RackLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver, bool)
{
    // The pill keeps 1.5 pixels from the edges so that its outline, up to 1.5 pixels thick and
    // centred on the shape, is not clipped.
    const auto pillWidth = juce::jmax (0.0f, (float) button.getWidth() - 3.0f);
    const auto pillHeight = juce::jmax (0.0f, (float) button.getHeight() - 3.0f);
    const juce::Rectangle<float> pill { 1.5f, 1.5f, pillWidth, pillHeight };
    const auto corner = pillHeight / 2.0f;
    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    const auto on = button.getToggleState();

    g.setColour (on ? pillTintTowards (tick) : orvo::colours::btn);
    g.fillRoundedRectangle (pill, corner);

    g.setColour (on ? tick : (isMouseOver ? toggleOutlineHover : buttonOutline));
    g.drawRoundedRectangle (pill, corner, on ? 1.5f : 1.1f);

    // The dot takes the middle 34 % of the height: a button 28 pixels high has a pill of 25, an
    // inset of 8.25 and a dot of 8.5.
    const auto inset = 0.33f * pillHeight;
    const auto dotSize = juce::jmax (0.0f, pillHeight - 2.0f * inset);

    if (on)
    {
        // The halo extends 3 pixels beyond the dot on all sides and is drawn first, so that the
        // dot stays crisp on top.
        g.setColour (orvo::withAlphaByte (tick, 0x59));
        g.fillEllipse (inset + 1.5f, inset - 1.5f, dotSize + 6.0f, dotSize + 6.0f);
    }

    g.setColour (on ? tick : toggleDotOff);
    g.fillEllipse (inset + 4.5f, inset + 1.5f, dotSize, dotSize);

    // The label is centred in what remains to the right of this point, not in the whole pill. For
    // a button of 88 by 28 it starts at 19 and has 67.5 pixels.
    const auto labelLeft = 1.5f + 0.7f * pillHeight;
    g.setFont (juce::Font (pillHeight < 22.0f ? 9.5f : 10.5f, juce::Font::bold));
    g.setColour (on ? orvo::colours::text : orvo::colours::dim);
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (labelLeft, 1.5f, juce::jmax (0.0f, 1.5f + pillWidth - labelLeft), pillHeight),
                juce::Justification::centred, true);
}

//==============================================================================
void RackLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    // The half-pixel offset puts the one-pixel outline on whole pixels, which keeps it sharp.
    const juce::Rectangle<float> body { 0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f),
                                        juce::jmax (0.0f, (float) height - 1.0f) };

    g.setColour (comboBody);
    g.fillRoundedRectangle (body, 5.0f);

    g.setColour (box.hasKeyboardFocus (false) ? orvo::colours::accent : orvo::colours::fieldOutline);
    g.drawRoundedRectangle (body, 5.0f, 1.0f);

    const auto w = (float) width, midY = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 16.0f, midY - 2.0f, w - 8.0f, midY - 2.0f, w - 12.0f, midY + 3.0f);

    g.setColour (orvo::colours::dim);
    g.fillPath (arrow);
}

juce::Font RackLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (11.5f, juce::Font::bold);
}

void RackLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends at width - 16, exactly where the arrow of drawComboBox begins; move one and
    // the other has to follow.
    label.setBounds (4, 0, box.getWidth() - 20, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
void RackLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float, float,
                                        juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Every style other than LinearVertical is drawn as a horizontal fader. The minimum and
    // maximum positions are ignored, as only one thumb is drawn.
    const auto vertical = style == juce::Slider::LinearVertical;
    const auto zero = zeroPosition (slider, x, y, width, height, vertical);

    if (vertical)
        drawVerticalFader (g, x, y, width, height, sliderPos, zero);
    else
        drawHorizontalFader (g, x, y, width, height, sliderPos, zero);
}

//==============================================================================
juce::AlertWindow* RackLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                       const juce::String& button1, const juce::String& button2,
                                                       const juce::String& button3, juce::MessageBoxIconType iconType,
                                                       int numButtons, juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                      numButtons, associatedComponent);
    // The window offers no way to read its message back, so a copy travels with it as a property.
    // Changing the message on the window later does not update this copy.
    window->getProperties().set (alertMessageProperty, message);
    return window;
}

// The framework lays the text out for a narrower window than its buttons make it, which
// squeezes the title and message into a column, and draws its icon partly outside the window.
void RackLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                    juce::TextLayout&)
{
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.setColour (buttonOutline);
    g.drawRect (alert.getLocalBounds(), 1);

    auto area = textArea.toFloat().reduced (10.0f, 0.0f).withTrimmedTop (14.0f);
    const auto iconType = alert.getAlertType();
    const auto withIcon = iconType != juce::MessageBoxIconType::NoIcon;

    if (withIcon)
    {
        // removeFromLeft cuts the strip off area itself, so the text starts 68 pixels further
        // right: 48 for the icon and 20 of gap.
        drawAlertIcon (g, iconType, area.removeFromLeft (alertIconSize).withHeight (alertIconSize));
        area.removeFromLeft (20.0f);
    }

    const auto textColour = alert.findColour (juce::AlertWindow::textColourId);
    // A window not made through createAlertWindow lacks the property. The lookup then yields an
    // empty string, and only the title is drawn.
    const auto message = alert.getProperties()[alertMessageProperty].toString();

    juce::AttributedString text;
    text.setJustification (withIcon ? juce::Justification::topLeft : juce::Justification::centredTop);
    text.append (alert.getName(), getAlertWindowTitleFont(), textColour);

    if (message.isNotEmpty())
        text.append ("\n\n" + message, getAlertWindowMessageFont(), textColour);

    juce::TextLayout layout;
    // The layout is made afresh at the width left beside the icon, so the text wraps to the
    // window's real size.
    layout.createLayout (text, area.getWidth());
    layout.draw (g, area);
}
