#pragma once

#include <juce_graphics/juce_graphics.h>

namespace orvo
{

/** Draws the recessed plate that sits behind the scene panel and the rack rows and
    columns: a faint dark fill, an inner shadow along the top, a highlight along the
    lower edge and a thin outline. Message thread. */
void drawInsetPlate (juce::Graphics&, juce::Rectangle<float> area);

} // namespace orvo
