/*
 * Checks painting by reading pixels back from images. Toggles, button text, sliders and the inset
 * plate are drawn by direct calls into an image filled with one known colour. Buttons that are on,
 * the combo box and the alert are painted as whole components through snapshots, so the look has
 * to reach them through the component, its window or the default look, and is taken away again at
 * the end. Expected colours are palette colours blended in the same way as the drawing, compared
 * with a small tolerance where edges or rounding matter. The parameterised tests run one body over
 * a table of sizes or slider positions.
 */
#include "support/MessagePump.h"
#include "support/PixelChecks.h"
#include "show/FaderRange.h"
#include "ui/InsetPlate.h"
#include "ui/Palette.h"
#include "ui/RackLookAndFeel.h"

#include <cmath>

namespace
{
// Opaque white is the usual background here: a translucent colour laid over it gives a result that
// overlaidWith can predict.
const juce::Colour white { 0xffffffff };

/** How far a pixel has gone from the pill body towards the off dot's colour, 0 to 1. */
float dotCoverage (juce::Colour pixel)
{
    // The three channels are summed, so one number stands for how dark the pixel is. With a body
    // of e4 e6 e9 (sum 691) and a dot of b3 b8 be (sum 553), a pixel with sum 622 gives 69 / 138 =
    // 0.5. The clamp keeps rounding in the blend from yielding a negative coverage or one above 1.
    const juce::Colour dot { 0xffb3b8be };
    const auto sumOf = [] (juce::Colour c) { return (float) (c.getRed() + c.getGreen() + c.getBlue()); };
    return juce::jlimit (0.0f, 1.0f, (sumOf (orvo::colours::btn) - sumOf (pixel)) / (sumOf (orvo::colours::btn) - sumOf (dot)));
}

// The image takes its size from the toggle, so the toggle needs its bounds before this call. The
// two false arguments mean that the mouse is neither over the toggle nor pressing it.
juce::Image drawToggle (RackLookAndFeel& look, juce::ToggleButton& toggle)
{
    auto image = orvo::test::filledImage (toggle.getWidth(), toggle.getHeight(), white);
    juce::Graphics g (image);
    look.drawToggleButton (g, toggle, false, false);
    return image;
}

/** The label of an off toggle as it would look in the given font height. */
juce::Image toggleLabelInFont (const juce::ToggleButton& toggle, float fontHeight)
{
    // Repeats the pill's geometry: a margin of 1.5 pixels above and below, and the label starting
    // 0.7 pill heights in. A 20-pixel toggle gives a pill of 17 and a left edge of 1.5 + 11.9 =
    // 13.4.
    const auto pillHeight = (float) toggle.getHeight() - 3.0f;
    const auto left = 1.5f + 0.7f * pillHeight;

    // Filled with the pill's body colour and not with white, because the soft edges of the letters
    // blend with what lies under them and would otherwise differ from the real label.
    auto image = orvo::test::filledImage (toggle.getWidth(), toggle.getHeight(), orvo::colours::btn);
    juce::Graphics g (image);
    g.setColour (orvo::colours::dim);
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    // The text is centred in the space right of the dot, so a wrong left edge would shift every
    // letter and show up as a large difference.
    g.drawText (toggle.getButtonText(), juce::Rectangle<float> (left, 1.5f, (float) toggle.getWidth() - 1.5f - left, pillHeight),
                juce::Justification::centred, true);
    return image;
}

// Returns the worst single pixel and not an average, so one misplaced letter edge cannot be hidden
// by a large matching area. An empty area gives 0; the area should lie inside both images.
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int largest = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            largest = juce::jmax (largest, orvo::test::colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));

    return largest;
}
} // namespace

//==============================================================================
struct ToggleCase
{
    // The height decides the geometry. labelFont is the font height the label should have at that
    // size, otherFont one that it should visibly not have.
    int height;
    float labelFont, otherFont;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ToggleCase. Without it a failing case is listed as raw bytes.
void PrintTo (const ToggleCase& c, std::ostream* os)
{
    *os << "toggle " << c.height << " pixels high";
}

class ToggleGeometry : public testing::TestWithParam<ToggleCase> {};

TEST_P (ToggleGeometry, LabelFontAndIndicatorDotFollowThePillHeight)
{
    const auto& param = GetParam();
    RackLookAndFeel look;
    juce::ToggleButton toggle ("MUTE ALL");
    // The width of 240 leaves room for the label well away from the dot, so the two measurements
    // below do not disturb each other.
    toggle.setSize (240, param.height);

    const auto image = drawToggle (look, toggle);

    // The label is centred far right of the dot and the pill's ends.
    const juce::Rectangle<int> labelArea { 60, 4, 130, param.height - 8 };
    EXPECT_LE (largestDifference (image, toggleLabelInFont (toggle, param.labelFont), labelArea), 6);
    // Guards the check above: if labelArea missed the text, both differences would be about zero
    // and the first check would pass without proving anything.
    EXPECT_GT (largestDifference (image, toggleLabelInFont (toggle, param.otherFont), labelArea), 60);

    // The off dot has no glow, so its coverage gives its area and centre.
    const auto pillHeight = (float) param.height - 3.0f;
    // The dot is inset by a third of the pill height, roughly, on both sides. For 26 pixels: pill
    // 23, inset 7.59, diameter 23 - 15.18 = 7.82.
    const auto inset = 0.33f * pillHeight;
    const auto diameter = pillHeight - 2.0f * inset;
    float area = 0.0f, momentX = 0.0f, momentY = 0.0f;

    // The pill's own 1.5-pixel margin is added in y; in x the dot sits 3 pixels further in. At 26
    // pixels that puts it at 12.09, 9.09.
    const auto dotLeft = inset + 4.5f, dotTop = inset + 1.5f;

    // Rounding down at the start and up at the end takes in the partly covered border pixels. For
    // the 20-pixel toggle this visits x 10 to 15 and y 7 to 12.
    for (int y = (int) dotTop; y < (int) std::ceil (dotTop + diameter); ++y)
    {
        for (int x = (int) dotLeft; x < (int) std::ceil (dotLeft + diameter); ++x)
        {
            const auto coverage = dotCoverage (image.getPixelAt (x, y));
            area += coverage;
            // Weights the pixel's centre, hence the 0.5, by its coverage. The sum divided by the
            // area is the dot's centre, to a fraction of a pixel.
            momentX += coverage * ((float) x + 0.5f);
            momentY += coverage * ((float) y + 0.5f);
        }
    }

    // Solves area = pi * d * d / 4 for d. A dot 5.78 wide covers about 26.2 pixels, and 2 * sqrt
    // (26.2 / pi) gives 5.78 back. If no dot were drawn the area would be 0 and the check on the
    // diameter would fail.
    const auto measuredDiameter = 2.0f * std::sqrt (area / juce::MathConstants<float>::pi);
    EXPECT_NEAR (measuredDiameter, diameter, 0.1f);
    // The centre minus the radius is the edge: a centre at x = 13.0 with a radius of 2.89 gives
    // the expected 10.11.
    EXPECT_NEAR (momentX / area - measuredDiameter / 2.0f, dotLeft, 0.1f);
    EXPECT_NEAR (momentY / area - measuredDiameter / 2.0f, dotTop, 0.1f);
}

// A 20-pixel toggle has a 17-pixel pill: dot 17 - 2 * 5.61 = 5.78 wide at x = 10.11.
INSTANTIATE_TEST_SUITE_P (Heights, ToggleGeometry,
                          testing::Values (ToggleCase { 20, 9.5f, 10.5f }, ToggleCase { 26, 10.5f, 9.5f }));

TEST (RackLookAndFeel, ToggleThatIsOnShowsItsTickColourInDotAndOutline)
{
    RackLookAndFeel look;
    juce::ToggleButton toggle ("TC CHASE");
    toggle.setSize (120, 20);
    // The colour is set on the toggle itself, so the test fails if the look paints a fixed colour
    // instead of asking the component.
    toggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::green);
    toggle.setToggleState (true, juce::dontSendNotification);

    const auto image = drawToggle (look, toggle);

    // At this height the dot's centre is at 13.0, 10.0 with a radius of 2.89, so this pixel lies
    // wholly inside and needs no tolerance for a soft edge.
    EXPECT_TRUE (orvo::test::coloursMatch (image.getPixelAt (13, 10), orvo::colours::green)) << "dot centre";
    EXPECT_TRUE (orvo::test::coloursMatch (image.getPixelAt (60, 1), orvo::colours::green, 3)) << "outline along the top";

    // The pill is 38/256 of the way from the body (e4 e6 e9) towards green (1f a8 55),
    // rounded down, at alpha 0x98.
    const juce::Colour tint { 0x98c6dcd3 };
    // Alpha 0x98 is 152 / 255, about 0.6, so over white the red channel becomes 255 - 57 * 0.6,
    // about 221. The probe is clear of the outline and, at the far right, of the dot.
    EXPECT_TRUE (orvo::test::coloursMatch (image.getPixelAt (100, 4), white.overlaidWith (tint))) << "pill body";
}

//==============================================================================
TEST (RackLookAndFeel, ButtonTextIsDimmedWhenTheButtonOrAParentIsDisabled)
{
    RackLookAndFeel look;
    // Disabled ink is the dim colour at about half strength, blended here with the white that the
    // image starts from.
    const auto disabledInk = white.overlaidWith (orvo::colours::dim.withAlpha ((juce::uint8) 0x80));

    enum class Disabled { none, itself, parent };

    for (auto disabled : { Disabled::none, Disabled::itself, Disabled::parent })
    {
        juce::Component parent;
        juce::TextButton button ("HOLD");
        parent.addAndMakeVisible (button);
        button.setSize (80, 28);
        button.setEnabled (disabled != Disabled::itself);
        // isEnabled() on a JUCE component also asks its parents. In this case the button's own
        // flag stays true, so a look that used the flag alone would paint full-strength text.
        parent.setEnabled (disabled != Disabled::parent);

        auto image = orvo::test::filledImage (80, 28, white);
        juce::Graphics g (image);
        look.drawButtonText (g, button, false, false);

        // The soft edges of the letters are mixed with white, so the darkest ink is the pixel that
        // carries the text colour itself; the tolerance of 3 allows for strokes that do not quite
        // fill it.
        const auto ink = orvo::test::mostInkedPixel (image, image.getBounds(), white);
        EXPECT_TRUE (orvo::test::coloursMatch (ink, disabled == Disabled::none ? orvo::colours::text : disabledInk, 3))
            << "case " << (int) disabled;
    }
}

TEST (RackLookAndFeel, TextButtonFontIsBoldAndAtMostTwelvePoints)
{
    RackLookAndFeel look;
    juce::TextButton button;

    // The expected heights fit the smaller of 12 and 0.48 times the button height: 20 gives 9.6,
    // 25 just reaches 12, and 34 would give 16.3 but is held at 12.
    for (auto [height, expected] : { std::pair { 20, 9.6f }, std::pair { 25, 12.0f }, std::pair { 34, 12.0f } })
    {
        const auto font = look.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), expected) << height;
        EXPECT_TRUE (font.isBold());
    }
}

TEST (RackLookAndFeel, ButtonThatIsOnIsTintedAndOutlinedInItsOnColour)
{
    RackLookAndFeel look;
    const auto defaultOnColour = look.findColour (juce::TextButton::buttonOnColourId);

    // The first pass uses the colour the look supplies, the second one set on the button, which
    // has to win.
    for (auto setOnColour : { false, true })
    {
        juce::TextButton button ("DESIGN");
        // A snapshot paints through the component's own look, so without this line the button
        // would be drawn by the default one.
        button.setLookAndFeel (&look);
        button.setSize (72, 28);

        if (setOnColour)
            button.setColour (juce::TextButton::buttonOnColourId, orvo::colours::accent);

        const auto onColour = setOnColour ? orvo::colours::accent : defaultOnColour;
        const auto off = button.createComponentSnapshot (button.getLocalBounds());
        button.setToggleState (true, juce::dontSendNotification);
        const auto on = button.createComponentSnapshot (button.getLocalBounds());

        // The tint is laid over the pixel measured in the off state, so the check does not depend
        // on how the plain button is shaded. Alpha 0x2e is about 18 %.
        const auto interiorOn = off.getPixelAt (5, 14).overlaidWith (onColour.withAlpha ((juce::uint8) 0x2e));
        EXPECT_TRUE (orvo::test::coloursMatch (on.getPixelAt (5, 14), interiorOn)) << setOnColour;

        // The 1.5-pixel outline centred on x = 1 covers three quarters of pixel column 1.
        const auto outlineOn = on.getPixelAt (5, 14).overlaidWith (onColour.withAlpha (0.75f));
        EXPECT_TRUE (orvo::test::coloursMatch (on.getPixelAt (1, 14), outlineOn, 4)) << setOnColour;
        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
// One slider position and one pixel to read. The probe is in image coordinates and belongs to the
// image size that the test picks for the style.
struct FaderCase
{
    const char* name;
    juce::Slider::SliderStyle style;
    double value;
    juce::Point<int> probe;
    juce::Colour expected;
};

void PrintTo (const FaderCase& c, std::ostream* os)
{
    *os << c.name;
}

const auto well = orvo::colours::well;
// The alphas stand for 80 % accent in the fill (0xcc), 60 % dim in the zero mark (0x99) and 18 %
// black in the shadow (0x2e).
const auto wellWithFill = orvo::colours::well.overlaidWith (orvo::colours::accent.withAlpha ((juce::uint8) 0xcc));
const auto zeroMarkOnWhite = white.overlaidWith (orvo::colours::dim.withAlpha ((juce::uint8) 0x99));
const auto shadowOnWhite = white.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));

// A -60 ... +12 dB fader: vertical 40 x 300 (0 dB at y = 50, -20 dB at y = 133.3),
// horizontal 300 x 24 (0 dB at x = 250).
const FaderCase faderCases[] = {
    { "vertical at 0 dB: no fill below the thumb", juce::Slider::LinearVertical, 0.0, { 20, 90 }, well },
    { "vertical at -20 dB: fill between 0 dB and the thumb", juce::Slider::LinearVertical, -20.0, { 20, 90 }, wellWithFill },
    { "vertical at 0 dB: zero mark hidden under the centre line", juce::Slider::LinearVertical, 0.0, { 12, 50 }, orvo::colours::text },
    { "vertical at -20 dB: zero mark visible", juce::Slider::LinearVertical, -20.0, { 12, 50 }, zeroMarkOnWhite },
    { "vertical: shadow under the thumb", juce::Slider::LinearVertical, 0.0, { 30, 66 }, shadowOnWhite },
    { "horizontal: no shadow under the thumb", juce::Slider::LinearHorizontal, 0.0, { 252, 23 }, white },
    { "horizontal at -20 dB: fill between the thumb and 0 dB", juce::Slider::LinearHorizontal, -20.0, { 200, 12 }, wellWithFill },
};
} // namespace

class FaderDrawing : public testing::TestWithParam<FaderCase> {};

TEST_P (FaderDrawing, FillRunsFromZeroToTheThumb)
{
    const auto& param = GetParam();
    const auto vertical = param.style == juce::Slider::LinearVertical;
    const int width = vertical ? 40 : 300, height = vertical ? 300 : 24;

    RackLookAndFeel look;
    juce::Slider slider (param.style, juce::Slider::NoTextBox);
    // The range stays linear here, with no skew. The probe positions depend on that: 72 dB over
    // 300 pixels is 4.17 pixels per dB, which puts 0 dB 12 * 4.17 = 50 pixels from the top.
    slider.setRange (orvo::fader::lowestDb, orvo::fader::highestDb);
    slider.setValue (param.value, juce::dontSendNotification);

    const auto proportion = (float) slider.valueToProportionOfLength (param.value);
    // y grows downwards, so the vertical proportion is turned round. At -20 dB the proportion is
    // 40 / 72 = 0.556, giving y = 133.3 in the vertical fader and x = 166.7 in the horizontal one.
    const auto pos = vertical ? (1.0f - proportion) * (float) height : proportion * (float) width;

    auto image = orvo::test::filledImage (width, height, white);
    juce::Graphics g (image);
    look.drawLinearSlider (g, 0, 0, width, height, pos, 0.0f, (float) (vertical ? height : width), param.style, slider);

    EXPECT_TRUE (orvo::test::coloursMatch (image.getPixelAt (param.probe.x, param.probe.y), param.expected, 3)) << param.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, FaderDrawing, testing::ValuesIn (faderCases));

//==============================================================================
TEST (RackLookAndFeel, ComboBoxOutlineIsAccentOnlyWhileTheBoxItselfHasFocus)
{
    RackLookAndFeel look;
    juce::Component window;
    juce::ComboBox box;
    juce::TextButton other ("OTHER");
    window.setLookAndFeel (&look);
    window.setSize (300, 60);
    box.setBounds (10, 10, 146, 26);
    box.addItem ("Off", 1);
    other.setBounds (200, 10, 80, 26);
    other.setWantsKeyboardFocus (true);
    window.addAndMakeVisible (box);
    window.addAndMakeVisible (other);
    // Keyboard focus needs a real native window, so the components go on the desktop here, unlike
    // in the other drawing tests.
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    // The window manager hands the window its focus a little after it is shown.
    const auto focusWithin = [&window] (juce::Component& target)
    {
        // Asks again up to 100 times, because focus arrives as a message from the window system
        // and a single request may come too early. Passing true accepts focus in a child of the
        // target as well.
        for (int attempt = 0; attempt < 100 && ! target.hasKeyboardFocus (true); ++attempt)
        {
            window.toFront (true);
            target.grabKeyboardFocus();
            orvo::test::pumpMessages (20);
        }

        return target.hasKeyboardFocus (true);
    };

    const auto rightEdgeColour = [&box]
    {
        // Reads the last pixel column at mid-height, where the outline runs straight and the
        // rounded corners do not reach.
        return box.createComponentSnapshot (box.getLocalBounds()).getPixelAt (box.getWidth() - 1, box.getHeight() / 2);
    };

    const juce::Colour plainOutline { 0xffa2a7ae };

    ASSERT_TRUE (focusWithin (box));
    EXPECT_TRUE (box.hasKeyboardFocus (false));
    EXPECT_TRUE (orvo::test::coloursMatch (rightEdgeColour(), orvo::colours::accent, 3));

    ASSERT_TRUE (focusWithin (other));
    EXPECT_TRUE (orvo::test::coloursMatch (rightEdgeColour(), plainOutline, 3)) << "focus on another control";

    box.setEditableText (true);
    // Child 0 is the box's own text label. Focus inside it counts for hasKeyboardFocus (true) but
    // not for hasKeyboardFocus (false), so an outline that asked with true would wrongly turn
    // accent here.
    ASSERT_TRUE (focusWithin (*box.getChildComponent (0)));
    EXPECT_FALSE (box.hasKeyboardFocus (false));
    EXPECT_TRUE (orvo::test::coloursMatch (rightEdgeColour(), plainOutline, 3)) << "focus in its own text field";

    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);
}

TEST (RackLookAndFeel, ComboBoxTextSitsLeftOfTheArrow)
{
    RackLookAndFeel look;
    juce::ComboBox box;
    juce::Label label;
    box.setSize (146, 26);

    look.positionComboBoxText (box, label);

    // The text ends at x = 130, which leaves 16 of the 146 pixels for the arrow.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (4, 0, 126, 26));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.5f);
    EXPECT_TRUE (label.getFont().isBold());
}

// The crash question: three buttons make the window wider than the framework's text layout.
TEST (RackLookAndFeel, AlertShowsTitleAndMessageOnWholeLinesBesideAWholeIcon)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "an alert window needs an X display (./test provides one)";

    RackLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);   // as the main component makes it

    const juce::String title ("Orvo Rack did not quit normally");
    std::unique_ptr<juce::AlertWindow> alert (look.createAlertWindow (title, "A plug-in probably crashed last time.\nReload the last session?",
                                                                      "Reload", "Reload with all plug-ins bypassed", "Start empty",
                                                                      juce::MessageBoxIconType::WarningIcon, 3, nullptr));
    const auto image = alert->createComponentSnapshot (alert->getLocalBounds());
    // Starts at the image's height and drops to the top of the highest button, so that the button
    // captions are not counted as lines of text.
    auto textBottom = image.getHeight();

    for (auto* child : alert->getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            textBottom = juce::jmin (textBottom, child->getY());

    // The lines of text: bands of rows with ink in them, and how wide each is.
    juce::Array<juce::Range<int>> lineWidths;
    // Remembers whether the row above had ink; a change from blank to ink is what starts a new
    // line of text.
    bool inLine = false;
    int iconPixels = 0, iconPixelsAtTheEdge = 0;

    for (int y = 0; y < textBottom; ++y)
    {
        juce::Range<int> ink;

        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);

            // An empty range means no ink yet, so the first inked pixel has to start a range one
            // pixel wide; later ones stretch it to the right.
            if (orvo::test::colourDistance (pixel, orvo::colours::text) < 60)
                ink = ink.isEmpty() ? juce::Range<int> (x, x + 1) : ink.getUnionWith (x);

            if (orvo::test::colourDistance (pixel, orvo::colours::amber) < 30)
            {
                ++iconPixels;
                // Amber within two pixels of the left or top edge would mean that the icon is cut
                // off by the window.
                iconPixelsAtTheEdge += (x < 2 || y < 2) ? 1 : 0;
            }
        }

        // A row after a blank one opens a band, and a row that continues the band widens it. Ink
        // in rows 10 to 14 and 21 to 30 therefore counts as two lines.
        if (! ink.isEmpty() && ! inLine)
            lineWidths.add (ink);
        else if (! ink.isEmpty())
            lineWidths.getReference (lineWidths.size() - 1) = lineWidths.getLast().getUnionWith (ink);

        inLine = ! ink.isEmpty();
    }

    EXPECT_EQ (lineWidths.size(), 3) << "the title and the message's two lines";
    ASSERT_FALSE (lineWidths.isEmpty());
    // A title broken over two lines would make the first band much shorter than the full string.
    // The 6 pixels allow for the blank margin at the ends and for faint edge pixels.
    EXPECT_GE (lineWidths[0].getLength(), (int) look.getAlertWindowTitleFont().getStringWidthFloat (title) - 6)
        << "the title on one line";
    EXPECT_GT (iconPixels, 300);
    EXPECT_EQ (iconPixelsAtTheEdge, 0) << "the icon inside the window";

    // The alert still paints with the default look, so it goes first; the default is then cleared
    // before look is destroyed at the end of the scope.
    alert.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (InsetPlate, IsDarkerAtTheTopAndLightAlongTheLowerEdge)
{
    auto image = orvo::test::filledImage (120, 80, orvo::metal::base);
    juce::Graphics g (image);
    // The plate covers x 10 to 110 and y 10 to 70, so the probes below are its middle, its second
    // row, its last row and a point 5 pixels to its left.
    orvo::drawInsetPlate (g, { 10.0f, 10.0f, 100.0f, 60.0f });

    const auto plate = image.getPixelAt (60, 40);
    // Away from the edges the plate is the base metal darkened by 6 % black (0x0f of 255).
    EXPECT_TRUE (orvo::test::coloursMatch (plate, orvo::metal::base.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x0f))));
    EXPECT_LT (image.getPixelAt (60, 11).getBrightness(), plate.getBrightness()) << "inner shadow";
    EXPECT_GT (image.getPixelAt (60, 69).getBrightness(), plate.getBrightness()) << "lower highlight";
    EXPECT_EQ (image.getPixelAt (5, 40), orvo::metal::base) << "nothing outside the area";
}
