#pragma once

#include <juce_graphics/juce_graphics.h>

namespace orvo
{

/** Draws an image with its top left corner at the origin, at `pixelsPerUnit` image pixels per
    unit of the graphics' coordinates, but only the part under the clip (with a margin for the
    resampling of the edge pixels): given the whole image, the renderer prepares all of it for
    every small repaint. The pixels come out as when drawing the whole image. */
void drawImageUnderClip (juce::Graphics&, const juce::Image&, float pixelsPerUnit);

} // namespace orvo
