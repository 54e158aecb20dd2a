#pragma once

// Small helpers for tests that check what the window draws, pixel by pixel.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace orvo::test
{

/** Passes when every channel of the two colours differs by at most the tolerance. */
inline testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
        && close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "colour " << actual.toDisplayString (true)
                                       << " is not " << expected.toDisplayString (true)
                                       << " (tolerance " << tolerance << ")";
}

/** The sum of the channel differences of two colours. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) + std::abs ((int) a.getRed() - (int) b.getRed())
         + std::abs ((int) a.getGreen() - (int) b.getGreen()) + std::abs ((int) a.getBlue() - (int) b.getBlue());
}

/** The pixel of the area that differs most from the reference: for text, one whose glyph
    covers it fully, so it shows the ink itself. The reference is an image of the same
    size (what lies under the ink) or, when null, the single colour given. */
inline juce::Colour mostInkedPixel (const juce::Image& image, juce::Rectangle<int> area,
                                    juce::Colour background, const juce::Image& reference = {})
{
    juce::Colour found = background;
    int largest = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto under = reference.isValid() ? reference.getPixelAt (x, y) : background;
            const auto pixel = image.getPixelAt (x, y);
            const auto distance = colourDistance (pixel, under);

            if (distance > largest)
            {
                largest = distance;
                found = pixel;
            }
        }
    }

    return found;
}

/** Whether two images have the same size and identical pixels. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** An opaque image of the given size filled with one colour, ready to be drawn on. */
inline juce::Image filledImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

} // namespace orvo::test
