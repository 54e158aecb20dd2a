/*
 * Paints the plate in four layers, from the fill up to the outline, so each later one lies over
 * the edges of those before it.
 */
#include "InsetPlate.h"

#include "Palette.h"

namespace orvo
{

void drawInsetPlate (juce::Graphics& g, juce::Rectangle<float> area)
{
    constexpr float corner = 10.0f;
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x0f));
    g.fillRoundedRectangle (area, corner);

    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0x1f), x, y,
                                             juce::Colours::transparentBlack, x, y + 10.0f, false));
    // The band is 12 high at most, just past the 10 units in which the gradient fades out, so its
    // lower edge does not show; a negative height counts as 0.
    g.fillRoundedRectangle ({ x, y, w, juce::jmin (juce::jmax (h, 0.0f), 12.0f) }, corner);

    g.setColour (metal::highlight.withAlpha ((juce::uint8) 0x8c));
    // Half a unit above the bottom, the 1-unit line covers exactly the last row; the 10 units left
    // out at each end are the rounded corners.
    g.drawLine (x + 10.0f, y + h - 0.5f, x + w - 10.0f, y + h - 0.5f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x29));
    g.drawRoundedRectangle (area, corner, 1.0f);
}

} // namespace orvo
