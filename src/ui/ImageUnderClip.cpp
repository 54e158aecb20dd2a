/*
 * Copies no pixels beyond the clip: it works out which part of the image lies under the clip,
 * takes that part as a sub-image and draws it back where it belongs.
 */
#include "ImageUnderClip.h"

namespace orvo
{

void drawImageUnderClip (juce::Graphics& g, const juce::Image& image, float pixelsPerUnit)
{
    const auto clip = g.getClipBounds();

    if (pixelsPerUnit == 1.0f)
    {
        const auto area = clip.getIntersection (image.getBounds());

        if (! area.isEmpty())
            g.drawImageAt (image.getClippedImage (area), area.getX(), area.getY());

        return;
    }

    // At 2 pixels per unit a clip of 10, 10, 20, 20 becomes 20, 20, 40, 40 and, with the margin,
    // 16, 16, 48, 48; the sub-image then lands at 16 / 2 = 8 units.
    const auto source = (clip.toFloat() * pixelsPerUnit).getSmallestIntegerContainer().expanded (4)
                            .getIntersection (image.getBounds());

    if (! source.isEmpty())
        g.drawImageTransformed (image.getClippedImage (source),
                                juce::AffineTransform::translation ((float) source.getX(), (float) source.getY())
                                    .scaled (1.0f / pixelsPerUnit));
}

} // namespace orvo
