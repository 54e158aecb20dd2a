/*
 * Draws the horizontal rack view and builds its rows from the engine's racks. A RackRow only
 * places and paints, as its controls, levels and cached image come from RackControls. Its paint
 * puts the backdrop down first, then the cached panel, then the meter bars and the load. RackList
 * deletes and recreates its rows on a rebuild instead of updating them, so a row's number always
 * matches the rack's place in the engine. Rows refer to their racks, so they must be deleted
 * before those racks are.
 */
#include "RackList.h"

#include "InsetPlate.h"
#include "Layout.h"
#include "MainComponent.h"
#include "Meter.h"
#include "Palette.h"

namespace
{
namespace row = orvo::layout::rackRow;

// The distance from the left edge of one segment to the next, so that the segments together span
// exactly the meter's length.
constexpr float segmentPitch = row::meterLength / (float) orvo::meter::segments;

// The values are matched to the members of Look by position, so the order here must follow the
// struct. The lambdas turn the local bounds into the right edge that the layout functions measure
// from; they capture nothing, because Look stores plain function pointers.
const RackControls::Look rowLook {
    juce::Slider::LinearHorizontal,
    true,
    14.0f,
    juce::Justification::centredLeft,
    0.0f,
    orvo::colours::amber,
    orvo::colours::green,
    row::faderArea,
    [] (juce::Rectangle<int> bounds, bool output) { return row::meterBar (bounds.getRight(), output); },
    [] (juce::Rectangle<int> bounds) { return row::loadArea (bounds.getRight()); }
};
} // namespace

//==============================================================================
RackRow::RackRow (MainComponent& ownerIn, const RackEngine::Rack& rackIn, int numberIn)
    : RackControls (ownerIn, rackIn, numberIn, rowLook)
{
}

juce::Colour RackRow::stripeColour (int rackNumber)
{
    // Purple, teal, pink and slate appear only here.
    static const juce::Colour colours[] = { orvo::colours::orvo, orvo::colours::accent, orvo::colours::green, juce::Colour (0xffb65ad8),
                                            orvo::colours::amber, juce::Colour (0xff19ad9f), juce::Colour (0xffe0559a),
                                            juce::Colour (0xff7a8a99) };
    // The mask wraps the index at the eight entries: rack 8 gives index 7, rack 9 gives 0 again.
    // It works only while the array's length is a power of two and equal to the mask plus one.
    return colours[(rackNumber - 1) & 7];
}

juce::String RackRow::gainReadout (float gainDb)
{
    return gainText (gainDb) + " dB";
}

void RackRow::resized()
{
    // Controls on the left have fixed places; the ones that take w move with the right edge, and
    // the slots depend on both width and height.
    const auto w = getWidth(), h = getHeight();

    nameLabel.setBounds (row::nameLabel);
    inputBox.setBounds (row::inputBox);
    muteButton.setBounds (row::muteButton);
    soloButton.setBounds (row::soloButton);

    for (int i = 0; i < slots.size(); ++i)
        slots.getUnchecked (i)->setBounds (row::slot (i, w, h));

    outputBox.setBounds (row::outputBox (w));
    removeButton.setBounds (row::removeButton (w));
    gainSlider.setBounds (row::gainSlider (w));
}

//==============================================================================
void RackRow::paint (juce::Graphics& g)
{
    paintBackdrop (g);
    // The lambda runs only when the cached image is out of date. Whatever paintPanel reads must
    // therefore be part of LayerState or never change, as the number does; otherwise the row would
    // go on showing the old value.
    paintCachedLayer (g, [this] (juce::Graphics& layer) { paintPanel (layer); });

    const auto meterX = (float) getWidth() - (float) row::panelWidth;
    // The bars are drawn on every paint, over the wells in the cached layer, because the levels
    // change far more often than the panel.
    paintMeterBar (g, meterX, row::inMeterY, levelIn, holdIn);
    paintMeterBar (g, meterX, row::outMeterY, levelOut, holdOut);
    paintLoad (g);
}

void RackRow::paintPanel (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // The plate leaves 4 pixels of backdrop above and below it; a row lower than 8 pixels gets a
    // plate of height 0, not a negative one.
    const auto plate = juce::jmax ((float) getHeight() - 8.0f, 0.0f);
    const auto meterX = w - (float) row::panelWidth;
    const auto stripe = stripeColour (number);

    orvo::drawInsetPlate (g, { 0.0f, 4.0f, w, plate });

    // The cast selects the withAlpha overload that takes 0 to 255 (0xe6 is about 90 %); a plain
    // int would be ambiguous between that one and the float overload.
    g.setColour (stripe.withAlpha ((juce::uint8) 0xe6));
    g.fillRoundedRectangle (3.0f, 14.0f, 4.0f, plate - 20.0f, 2.0f);

    const auto badge = row::numberBadge;
    g.setColour (stripe);
    g.fillEllipse (badge);
    g.setColour (juce::Colours::white);
    g.setFont (orvo::boldFont (12.5f));
    g.drawText (juce::String (number), badge, juce::Justification::centred, true);

    if (rack.solo.load())
    {
        g.setColour (orvo::colours::green);
        g.drawEllipse (13.5f, 10.5f, 31.0f, 31.0f, 2.0f);
    }

    // Two lines side by side, dark then light, look like a groove left of the meter panel. They
    // are skipped for a plate of 20 pixels or less, where no height is left for them.
    if (plate - 20.0f > 0.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x14));
        g.fillRect (w - 301.0f, 14.0f, 1.0f, plate - 20.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.fillRect (w - 300.0f, 14.0f, 1.0f, plate - 20.0f);
    }

    g.setColour (orvo::colours::text);
    g.setFont (orvo::boldFont (11.0f));
    g.drawText (gainReadout (rack.gainDb.load()), row::gainReadout (w),
                juce::Justification::centredRight, true);

    paintMeterWell (g, meterX, row::inMeterY, "IN");
    paintMeterWell (g, meterX, row::outMeterY, "OUT");
    paintScale (g, meterX);
    paintLatency (g, meterX);
}

void RackRow::paintMeterWell (juce::Graphics& g, float x, float y, const juce::String& label)
{
    // The well reaches 1.5 pixels beyond the bar above and below: 8.5 pixels of bar make 11.5 of
    // well. The x passed in is that of the label, with the bar starting meterLabelWidth further
    // right.
    g.setColour (orvo::colours::well);
    g.fillRoundedRectangle (x + row::meterLabelWidth - 1.5f, y - 1.5f, 255.0f, 11.5f, 3.0f);

    g.setColour (orvo::colours::dim);
    g.setFont (orvo::boldFont (9.5f));
    g.drawText (label, juce::Rectangle<float> (x, y - 2.0f, 24.0f, 12.5f), juce::Justification::centredLeft, true);
}

void RackRow::paintMeterBar (juce::Graphics& g, float x, float y, float level, float hold)
{
    const auto bar = x + row::meterLabelWidth;
    const auto lit = litSegments (level);

    // Draws all segments, the unlit ones as a faint tint of their own zone colour. With 10 lit,
    // segments 1 to 10 are solid and the rest stay faint; with none lit the whole scale is still
    // visible.
    for (int k = 1; k <= orvo::meter::segments; ++k)
    {
        const auto colour = zoneColour (segmentZone (k));
        g.setColour (k <= lit ? colour : colour.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (bar + (float) (k - 1) * segmentPitch, y, 5.1f, 8.5f);
    }

    if (const auto marker = holdMarker (hold); marker.shown)
    {
        // The marker is 2 pixels wide and reaches from 1.5 pixels before the held position to 0.5
        // after it, so at full scale it stays inside the well's margin.
        g.setColour (marker.hot ? orvo::colours::red : juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (bar + marker.position * row::meterLength - 1.5f, y, 2.0f, 8.5f);
    }
}

void RackRow::paintScale (juce::Graphics& g, float meterX)
{
    static const std::pair<const char*, float> marks[] = { { "-48", -48.0f }, { "-36", -36.0f }, { "-24", -24.0f },
                                                           { "-12", -12.0f }, { "-6", -6.0f }, { "0", 0.0f } };

    g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0xcc));
    g.setFont (orvo::boldFont (7.5f));

    // Each text is centred on the place meterPosition gives for its level, so the labels move
    // along if the meter's length or its mapping changes.
    for (const auto& [text, decibels] : marks)
        g.drawText (text, juce::Rectangle<float> (24.0f, 10.0f).withCentre ({ meterX + row::meterLabelWidth + meterPosition (decibels) * row::meterLength, 113.0f }),
                    juce::Justification::centred, true);
}

void RackRow::paintLatency (juce::Graphics& g, float meterX)
{
    // Never negative: the -1 that shownLatency holds before the first tick reads as 0 here, which
    // is drawn dimmed and without the pill behind it.
    const auto latency = latencyToShow();

    if (latency > 0)
    {
        g.setColour (orvo::colours::well.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (row::latencyPill (meterX).reduced (0.0f, 2.0f), 5.0f);
    }

    g.setColour (latency > 0 ? orvo::colours::text : orvo::colours::dim);
    g.setFont (orvo::boldFont (10.0f));
    g.drawText (latencyText (latency, owner.getShow().getEngine().getSampleRate()), row::latencyPill (meterX),
                juce::Justification::centred, true);
}

//==============================================================================
RackList::RackList (MainComponent& ownerIn)
    : owner (ownerIn)
{
    addButton.onClick = [this]
    {
        // The rack must be in the engine before the views are rebuilt, since the rows are made
        // from the engine's list.
        owner.getShow().getEngine().addRack ({});
        owner.rebuildRackViews();
    };

    addAndMakeVisible (addButton);

    // A click between the racks leaves the focus where it was too.
    orvo::neverTakeKeyboardFocus (*this);
    orvo::neverTakeKeyboardFocus (addButton);
}

void RackList::clearRows()
{
    // Removing a row from the OwnedArray deletes it, and its destructor takes it off this
    // component. Going from the end, no remaining row has to shift.
    for (int i = rows.size(); --i >= 0;)
        rows.remove (i);
}

void RackList::rebuild()
{
    clearRows();

    // Numbers are positions, not rack ids: once the second of three racks is removed, the former
    // third becomes number 2 and takes that number's stripe colour.
    int number = 0;

    for (auto* rack : owner.getShow().getEngine().getRacks())
        addAndMakeVisible (rows.add (new RackRow (owner, *rack, ++number)));

    // setBounds calls resized only when the size changes. The explicit call after it places the
    // new rows when the count, and so the height, stayed the same; without it they would keep
    // empty bounds.
    setBounds (getX(), getY(), getWidth(), orvo::layout::rackList::height (rows.size()));
    resized();
}

void RackList::resized()
{
    // Setting a row's bounds in turn runs RackRow::resized, which places the controls inside it.
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (0, i * row::height, getWidth(), row::height);

    addButton.setBounds (orvo::layout::rackList::addButton (rows.size()));
}
