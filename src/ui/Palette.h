#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours of the main window, its dialogs and its views, for every file that draws:
// light brushed metal, dark ink, one blue accent, the brand orange, and green, amber and
// red for state. A colour used in one place only is named where it is used.

namespace orvo::metal
{
inline const juce::Colour base { 0xffc9ccd0 };
inline const juce::Colour highlight { 0xfff4f6f8 };
} // namespace orvo::metal

namespace orvo
{
/** The bold default typeface at a height, as the window's texts use it. */
inline juce::Font boldFont (float height)   { return juce::Font (height, juce::Font::bold); }

/** The colour with its alpha byte replaced. */
inline juce::Colour withAlphaByte (juce::Colour colour, int alpha)     { return colour.withAlpha ((juce::uint8) alpha); }
} // namespace orvo

namespace orvo::colours
{
inline const juce::Colour btn { 0xffe4e6e9 };
inline const juce::Colour text { 0xff23262b };
inline const juce::Colour dim { 0xff5d636b };
inline const juce::Colour well { 0xff2c2f34 };
inline const juce::Colour accent { 0xff2f8fd8 };
inline const juce::Colour orvo { 0xffd9601e };
inline const juce::Colour green { 0xff1fa855 };
inline const juce::Colour red { 0xffcf3727 };
inline const juce::Colour amber { 0xffe0a020 };

inline const juce::Colour window { 0xffd6d9dd };         // window background, also of the dialogs and editor windows
inline const juce::Colour fieldOutline { 0xffa2a7ae };   // a combo box without focus, a scene's time field
inline const juce::Colour steel { 0xff6d737b };          // a slider thumb's outline, an unlit slot light
} // namespace orvo::colours
