/*
 * Lays out and paints the console view, in which the racks stand side by side as tall columns. A
 * StripColumn takes its controls from RackControls and adds their positions, from orvo::layout,
 * and the drawing. Its painting has two stages: the panel with its plate, captions, wells and
 * scales goes through a cached layer, then the meter bars and the load are drawn over it, so both
 * stages have to agree on where the meters are. StripList makes the columns from the engine's
 * racks and sets its own width from their number.
 */
#include "StripView.h"

#include "InsetPlate.h"
#include "Layout.h"
#include "MainComponent.h"
#include "Meter.h"
#include "Palette.h"
#include "RackList.h"

namespace
{
namespace column = orvo::layout::stripColumn;

// Zero gets no sign: 6 gives "+6", 0 gives "0" and -12 gives "-12", the minus coming from the
// number itself.
juce::String signedInteger (int value)
{
    return (value > 0 ? "+" : "") + juce::String (value);
}

// The values are matched to the fields of Look by position, so their order must follow its
// declaration. The meter and load areas are worked out from the right and bottom edges alone.
const RackControls::Look columnLook {
    juce::Slider::LinearVertical,
    false,   // wheel gestures over the console scroll it instead of moving faders
    13.0f,
    juce::Justification::centredLeft,
    0.7f,
    orvo::colours::amber,
    orvo::colours::green,
    [] (juce::Rectangle<int> bounds) { return bounds; },
    [] (juce::Rectangle<int> bounds, bool output) { return column::meterBar (bounds.getRight(), bounds.getBottom(), output); },
    [] (juce::Rectangle<int> bounds) { return column::loadArea (bounds.getRight(), bounds.getBottom()); }
};
} // namespace

//==============================================================================
StripColumn::StripColumn (MainComponent& ownerIn, const RackEngine::Rack& rackIn, int numberIn)
    : RackControls (ownerIn, rackIn, numberIn, columnLook)
{
}

// The name, remove button and input are placed from the width alone and stay put when the height
// changes. The output, fader, MUTE and SOLO depend on the height, and the slots follow it through
// their pitch.
void StripColumn::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto pitch = column::slotPitch (h);

    nameLabel.setBounds (column::nameLabel (w));
    removeButton.setBounds (column::removeButton (w));
    inputBox.setBounds (column::inputBox (w));

    for (int i = 0; i < slots.size(); ++i)
        slots.getUnchecked (i)->setBounds (column::slot (i, pitch, w));

    outputBox.setBounds (column::outputBox (w, h));
    gainSlider.setBounds (column::gainSlider (h));
    muteButton.setBounds (column::muteButton (w, h));
    soloButton.setBounds (column::soloButton (w, h));
}

//==============================================================================
void StripColumn::paint (juce::Graphics& g)
{
    paintBackdrop (g);
    paintCachedLayer (g, [this] (juce::Graphics& layer) { paintPanel (layer); });

    // The x and top values must match those paintPanel() gives to the wells, or the bars would
    // land beside them.
    const auto width = (float) getWidth(), top = (float) getHeight() - column::meterTopFromBottom;
    paintMeterBar (g, width - column::inMeterFromRight, top, levelIn, holdIn);
    paintMeterBar (g, width - column::outMeterFromRight, top, levelOut, holdOut);
    paintLoad (g);
}

void StripColumn::paintPanel (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    // The plate is inset by 4 on every side, hence the 8; the clamp keeps the width from going
    // negative while the column has no size yet. At a width of 160, w is 152 and the stripe below
    // runs from 14 to 146.
    const auto w = juce::jmax (width - 8.0f, 0.0f);
    const auto stripe = RackRow::stripeColour (number);

    orvo::drawInsetPlate (g, { 4.0f, 4.0f, w, juce::jmax (height - 8.0f, 0.0f) });

    g.setColour (stripe.withAlpha ((juce::uint8) 0xe6));
    g.fillRoundedRectangle (14.0f, 7.0f, w - 20.0f, 4.0f, 2.0f);

    const auto badge = column::numberBadge;
    g.setColour (stripe);
    g.fillEllipse (badge);
    g.setColour (juce::Colours::white);
    g.setFont (orvo::boldFont (12.0f));
    g.drawText (juce::String (number), badge, juce::Justification::centred, true);

    // Solo, like the gain and the latency further down, is read while the panel is drawn, so a
    // change shows only once the cached layer has been drawn afresh.
    if (rack.solo.load())
    {
        g.setColour (orvo::colours::green);
        g.drawEllipse (10.5f, 14.5f, 29.0f, 29.0f, 2.0f);
    }

    g.setColour (orvo::colours::dim);
    g.setFont (orvo::boldFont (8.5f));
    g.drawText ("IN", juce::Rectangle<float> (14.0f, 49.0f, 40.0f, 10.0f), juce::Justification::centredLeft, true);
    g.drawText ("INSERTS", juce::Rectangle<float> (14.0f, 74.0f, 80.0f, 10.0f), juce::Justification::centredLeft, true);
    g.drawText ("OUT", juce::Rectangle<float> (14.0f, height - 299.0f, 40.0f, 10.0f), juce::Justification::centredLeft, true);

    // The groove is a dark line with a light one directly under it, 14 in from either side. At a
    // width of 28 or less nothing is left between the margins, so it is skipped.
    if (width - 14.0f > 14.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x14));
        g.fillRect (14.0f, height - 306.0f, width - 28.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.fillRect (14.0f, height - 305.0f, width - 28.0f, 1.0f);
    }

    g.setColour (orvo::colours::text);
    g.setFont (orvo::boldFont (11.0f));
    g.drawText (gainText (rack.gainDb.load()), column::gainReadout (height),
                juce::Justification::centred, true);

    paintFaderScale (g);

    const auto top = height - column::meterTopFromBottom;
    paintMeterWell (g, width - column::inMeterFromRight, top, "IN");
    paintMeterWell (g, width - column::outMeterFromRight, top, "OUT");
    paintMeterScale (g);

    const auto latency = latencyToShow();
    const auto pill = column::latencyPill (width, height);

    // Without latency the pill loses its background and the text turns dim, but the text is still
    // drawn.
    if (latency > 0)
    {
        g.setColour (orvo::colours::well.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (pill, 5.0f);
    }

    g.setColour (latency > 0 ? orvo::colours::text : orvo::colours::dim);
    g.setFont (orvo::boldFont (9.5f));
    g.drawText (latencyText (latency, owner.getShow().getEngine().getSampleRate()), pill, juce::Justification::centred, true);
}

// The marks follow the fader's skew: -12 dB sits at the middle of the travel.
void StripColumn::paintFaderScale (juce::Graphics& g)
{
    const auto fader = gainSlider.getBounds().toFloat();
    g.setFont (orvo::boldFont (7.5f));

    for (const auto value : { 12, 6, 0, -6, -12, -24, -40, -60 })
    {
        const auto proportion = (float) gainSlider.valueToProportionOfLength (value);
        // The proportion is turned over because y grows downwards, and 8 pixels are left free at
        // both ends of the fader. With a fader at y 100 and 216 high, proportion 1 falls at 108,
        // 0.5 at 208 and 0 at 308.
        const auto mark = (1.0f - proportion) * (fader.getHeight() - 16.0f) + fader.getY() + 8.0f;

        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0xd9));
        g.drawText (signedInteger (value), juce::Rectangle<float> (fader.getRight() + 1.0f, mark - 5.0f, 20.0f, 10.0f),
                    juce::Justification::centredLeft, true);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (value == 0 ? 0x59 : 0x26)));
        // The cast drops the fraction so that the one-pixel line starts on a whole coordinate
        // instead of blurring over two rows.
        g.fillRect (fader.getX() + 4.0f, (float) (int) mark, 6.0f, 1.0f);
    }
}

void StripColumn::paintMeterWell (juce::Graphics& g, float x, float top, const juce::String& label)
{
    g.setColour (orvo::colours::well);
    // The bar is 11 wide and starts at x, so a well of 14 starting at x - 1.5 leaves an even rim
    // of 1.5 around it.
    g.fillRoundedRectangle (x - 1.5f, top - 1.5f, 14.0f, column::meterHeight + 3.0f, 3.0f);

    g.setColour (orvo::colours::dim);
    g.setFont (orvo::boldFont (8.0f));
    g.drawText (label, juce::Rectangle<float> (x - 6.0f, top + column::meterHeight + 3.0f, 24.0f, 10.0f), juce::Justification::centred, true);
}

void StripColumn::paintMeterBar (juce::Graphics& g, float x, float top, float level, float hold)
{
    const auto bottom = top + column::meterHeight;
    const auto pitch = column::meterHeight / (float) orvo::meter::segments;
    const auto lit = litSegments (level);

    // Segments count from 1 at the bottom, and the 1.2 gap lies under each: with a pitch of 6,
    // segment 1 reaches from 6 to 1.2 above the bottom. The colour depends on the segment and not
    // on the level, and unlit segments stay faintly visible.
    for (int k = 1; k <= orvo::meter::segments; ++k)
    {
        const auto colour = zoneColour (segmentZone (k));
        g.setColour (k <= lit ? colour : colour.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (x, bottom - (float) k * pitch, 11.0f, pitch - 1.2f);
    }

    // Drawn after the segments so that it lies on top of them; the extra 1 centres the two-pixel
    // line on the held position.
    if (const auto marker = holdMarker (hold); marker.shown)
    {
        g.setColour (marker.hot ? orvo::colours::red : juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (x, bottom - marker.position * column::meterHeight - 1.0f, 11.0f, 2.0f);
    }
}

// The meter scale reads dBu, with 0 dBFS at +18 dBu.
void StripColumn::paintMeterScale (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    // The bars find their bottom as top plus meterHeight. The marks line up with them only while
    // meterTopFromBottom minus meterBottomFromBottom equals meterHeight.
    const auto bottom = height - column::meterBottomFromBottom;
    g.setFont (orvo::boldFont (7.0f));

    for (const auto dBu : { 18, 12, 6, 0, -6, -12, -18, -30, -42 })
    {
        // Subtracting 18 turns dBu into dBFS: the mark for 18 sits at 0 dBFS, the one for 0 at -18
        // and the one for -42 at -60.
        const auto position = bottom - meterPosition ((float) (dBu - 18)) * column::meterHeight;
        const auto text = signedInteger (dBu);

        g.setColour (dBu == 0 ? orvo::colours::text : orvo::colours::dim.withAlpha ((juce::uint8) 0xd9));
        g.drawText (text, juce::Rectangle<float> (width - 78.0f, position - 5.0f, 17.0f, 10.0f), juce::Justification::centredRight, true);
        g.drawText (text, juce::Rectangle<float> (width - 24.0f, position - 5.0f, 17.0f, 10.0f), juce::Justification::centredLeft, true);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (dBu == 0 ? 0x59 : 0x2e)));
        g.fillRect (width - 60.5f, (float) (int) position, 2.5f, 1.0f);
        g.fillRect (width - 27.0f, (float) (int) position, 2.5f, 1.0f);
    }

    g.setColour (orvo::colours::dim);
    g.drawText ("dBu", juce::Rectangle<float> (width - 78.0f, height - 263.0f, 18.0f, 9.0f), juce::Justification::centredRight, true);
    g.drawText ("dBu", juce::Rectangle<float> (width - 24.0f, height - 263.0f, 18.0f, 9.0f), juce::Justification::centredLeft, true);
}

//==============================================================================
StripList::StripList (MainComponent& ownerIn)
    : owner (ownerIn)
{
    addButton.onClick = [this]
    {
        owner.getShow().getEngine().addRack ({});
        // This has to come before the scrolling, which reads getWidth() and needs the new column
        // counted in it. A list 1000 wide in a 600 wide view then scrolls to 400, and one narrower
        // than the view stays at 0.
        owner.rebuildRackViews();

        // Bring the new rack's column into view.
        if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
            viewport->setViewPosition (juce::jmax (0, getWidth() - viewport->getViewWidth()), 0);
    };

    addAndMakeVisible (addButton);

    // A click between the racks leaves the focus where it was too.
    orvo::neverTakeKeyboardFocus (*this);
    orvo::neverTakeKeyboardFocus (addButton);
}

// Runs from the last index down, so a removal does not shift the columns still to be removed.
void StripList::clearColumns()
{
    for (int i = columns.size(); --i >= 0;)
        columns.remove (i);
}

// The old columns go first, and the new ones are numbered from 1 in the engine's rack order.
void StripList::rebuild()
{
    clearColumns();

    int number = 0;

    for (auto* rack : owner.getShow().getEngine().getRacks())
        addAndMakeVisible (columns.add (new StripColumn (owner, *rack, ++number)));

    // Called directly because the size may not change, as when the number of racks stays the same,
    // and the new columns would then be left without bounds.
    resized();
}

void StripList::resized()
{
    const auto n = columns.size();
    const auto wantedWidth = orvo::layout::stripList::width (n);

    // The list decides its own size, so bounds set from outside are corrected here. The nested
    // call finds both sizes matching and goes on to the layout, which ends the recursion. A new
    // viewHeight takes effect at the next call.
    if (getWidth() != wantedWidth || getHeight() != viewHeight)
    {
        // The framework calls resized() again with the new size.
        setBounds (getX(), getY(), wantedWidth, viewHeight);
        return;
    }

    for (int i = 0; i < n; ++i)
        columns.getUnchecked (i)->setBounds (i * column::width, 0, column::width, getHeight());

    addButton.setBounds (orvo::layout::stripList::addButton (n));
}
