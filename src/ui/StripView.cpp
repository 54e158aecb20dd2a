#include "StripView.h"

#include "InsetPlate.h"
#include "MainComponent.h"
#include "Palette.h"
#include "RackList.h"

namespace
{
// The meters stand 158 pixels high, from 248 to 90 pixels above the column's bottom.
constexpr float meterHeight = 158.0f, meterTopFromBottom = 248.0f, meterBottomFromBottom = 90.0f;

juce::String signedInteger (int value)
{
    return (value > 0 ? "+" : "") + juce::String (value);
}

const RackControls::Look columnLook {
    juce::Slider::LinearVertical,
    false,   // wheel gestures over the console scroll it instead of moving faders
    13.0f,
    juce::Justification::centredLeft,
    0.7f,
    orvo::colours::amber,
    orvo::colours::green,
    [] (juce::Rectangle<int> bounds) { return bounds; },
    // The bar (11 wide, the meter's height) with the hold marker's overhang and the edges'
    // anti-aliasing.
    [] (juce::Rectangle<int> bounds, bool output)
    {
        return juce::Rectangle<int> (bounds.getRight() - (output ? 40 : 56) - 1, bounds.getBottom() - (int) meterTopFromBottom - 2,
                                     13, (int) meterHeight + 4);
    },
    [] (juce::Rectangle<int> bounds) { return juce::Rectangle<int> (bounds.getRight() - 46, bounds.getBottom() - 70, 30, 18); }
};
} // namespace

//==============================================================================
StripColumn::StripColumn (MainComponent& ownerIn, const RackEngine::Rack& rackIn, int numberIn)
    : RackControls (ownerIn, rackIn, numberIn, columnLook)
{
}

int StripColumn::slotPitch (int columnHeight) noexcept
{
    return columnHeight < 670 ? 34 : juce::jmin ((columnHeight - 398) / 8, 72);
}

void StripColumn::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto pitch = slotPitch (h);
    const auto half = (w - 24) / 2;

    nameLabel.setBounds (40, 16, w - 80, 24);
    removeButton.setBounds (w - 36, 16, 24, 24);
    inputBox.setBounds (12, 60, w - 24, 24);

    for (int i = 0; i < slots.size(); ++i)
        slots.getUnchecked (i)->setBounds (10, 86 + i * pitch, w - 20, pitch - 2);

    outputBox.setBounds (12, h - 287, w - 24, 24);
    gainSlider.setBounds (16, h - 248, 40, 162);
    muteButton.setBounds (12, h - 46, half - 2, 28);
    soloButton.setBounds (half + 14, h - 46, half - 2, 28);
}

//==============================================================================
void StripColumn::paint (juce::Graphics& g)
{
    paintBackdrop (g);
    paintCachedLayer (g, [this] (juce::Graphics& layer) { paintPanel (layer); });

    const auto width = (float) getWidth(), top = (float) getHeight() - meterTopFromBottom;
    paintMeterBar (g, width - 56.0f, top, levelIn, holdIn);
    paintMeterBar (g, width - 40.0f, top, levelOut, holdOut);
    paintLoad (g);
}

void StripColumn::paintPanel (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    const auto w = juce::jmax (width - 8.0f, 0.0f);
    const auto stripe = RackRow::stripeColour (number);

    orvo::drawInsetPlate (g, { 4.0f, 4.0f, w, juce::jmax (height - 8.0f, 0.0f) });

    g.setColour (stripe.withAlpha ((juce::uint8) 0xe6));
    g.fillRoundedRectangle (14.0f, 7.0f, w - 20.0f, 4.0f, 2.0f);

    const juce::Rectangle<float> badge (13.0f, 17.0f, 24.0f, 24.0f);
    g.setColour (stripe);
    g.fillEllipse (badge);
    g.setColour (juce::Colours::white);
    g.setFont (orvo::boldFont (12.0f));
    g.drawText (juce::String (number), badge, juce::Justification::centred, true);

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

    if (width - 14.0f > 14.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x14));
        g.fillRect (14.0f, height - 306.0f, width - 28.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.fillRect (14.0f, height - 305.0f, width - 28.0f, 1.0f);
    }

    g.setColour (orvo::colours::text);
    g.setFont (orvo::boldFont (11.0f));
    g.drawText (gainText (rack.gainDb.load()), juce::Rectangle<float> (12.0f, height - 260.0f, 70.0f, 14.0f),
                juce::Justification::centred, true);

    paintFaderScale (g);

    const auto top = height - meterTopFromBottom;
    paintMeterWell (g, width - 56.0f, top, "IN");
    paintMeterWell (g, width - 40.0f, top, "OUT");
    paintMeterScale (g);

    const auto latency = latencyToShow();
    const juce::Rectangle<float> pill (12.0f, height - 70.0f, w - 16.0f, 18.0f);

    if (latency > 0)
    {
        g.setColour (orvo::colours::well.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (pill, 5.0f);
    }

    g.setColour (latency > 0 ? orvo::colours::text : orvo::colours::dim);
    g.setFont (orvo::boldFont (9.5f));
    g.drawText (latencyText (latency, owner.engine.getSampleRate()), pill, juce::Justification::centred, true);
}

// The marks follow the fader's skew: -12 dB sits at the middle of the travel.
void StripColumn::paintFaderScale (juce::Graphics& g)
{
    const auto fader = gainSlider.getBounds().toFloat();
    g.setFont (orvo::boldFont (7.5f));

    for (const auto value : { 12, 6, 0, -6, -12, -24, -40, -60 })
    {
        const auto proportion = (float) gainSlider.valueToProportionOfLength (value);
        const auto mark = (1.0f - proportion) * (fader.getHeight() - 16.0f) + fader.getY() + 8.0f;

        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0xd9));
        g.drawText (signedInteger (value), juce::Rectangle<float> (fader.getRight() + 1.0f, mark - 5.0f, 20.0f, 10.0f),
                    juce::Justification::centredLeft, true);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (value == 0 ? 0x59 : 0x26)));
        g.fillRect (fader.getX() + 4.0f, (float) (int) mark, 6.0f, 1.0f);
    }
}

void StripColumn::paintMeterWell (juce::Graphics& g, float x, float top, const juce::String& label)
{
    g.setColour (orvo::colours::well);
    g.fillRoundedRectangle (x - 1.5f, top - 1.5f, 14.0f, meterHeight + 3.0f, 3.0f);

    g.setColour (orvo::colours::dim);
    g.setFont (orvo::boldFont (8.0f));
    g.drawText (label, juce::Rectangle<float> (x - 6.0f, top + meterHeight + 3.0f, 24.0f, 10.0f), juce::Justification::centred, true);
}

void StripColumn::paintMeterBar (juce::Graphics& g, float x, float top, float level, float hold)
{
    const auto bottom = top + meterHeight;
    const auto pitch = meterHeight / 40.0f;
    const auto lit = litSegments (level);

    for (int k = 1; k <= 40; ++k)
    {
        const auto colour = zoneColour (segmentZone (k));
        g.setColour (k <= lit ? colour : colour.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (x, bottom - (float) k * pitch, 11.0f, pitch - 1.2f);
    }

    if (const auto marker = holdMarker (hold); marker.shown)
    {
        g.setColour (marker.hot ? orvo::colours::red : juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (x, bottom - marker.position * meterHeight - 1.0f, 11.0f, 2.0f);
    }
}

// The meter scale reads dBu, with 0 dBFS at +18 dBu.
void StripColumn::paintMeterScale (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    const auto bottom = height - meterBottomFromBottom;
    g.setFont (orvo::boldFont (7.0f));

    for (const auto dBu : { 18, 12, 6, 0, -6, -12, -18, -30, -42 })
    {
        const auto position = bottom - meterPosition ((float) (dBu - 18)) * meterHeight;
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
        owner.engine.addRack ({});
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

void StripList::clearColumns()
{
    for (int i = columns.size(); --i >= 0;)
        columns.remove (i);
}

void StripList::rebuild()
{
    clearColumns();

    int number = 0;

    for (auto* rack : owner.engine.getRacks())
        addAndMakeVisible (columns.add (new StripColumn (owner, *rack, ++number)));

    resized();
}

void StripList::resized()
{
    const auto n = columns.size();
    const auto wantedWidth = n * columnWidth + 140;

    if (getWidth() != wantedWidth || getHeight() != viewHeight)
    {
        // The framework calls resized() again with the new size.
        setBounds (getX(), getY(), wantedWidth, viewHeight);
        return;
    }

    for (int i = 0; i < n; ++i)
        columns.getUnchecked (i)->setBounds (i * columnWidth, 0, columnWidth, getHeight());

    addButton.setBounds (n * columnWidth + 8, 8, 120, 34);
}
