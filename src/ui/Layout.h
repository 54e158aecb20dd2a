#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where things sit in the main window and its views, in pixels: the code that lays out and
    paints them, and the tests that click on them or look at their pixels, read these. A place
    that hangs from the right or the bottom edge is a function of the size it hangs from.
    Plain values: any thread. */
namespace orvo::layout
{
/** The main window as it first opens, kept this margin inside a smaller screen's work area,
    and the sizes the user may drag it to. */
inline constexpr int windowWidth = 1440, windowHeight = 820;
inline constexpr int screenMargin = 20;
inline constexpr int smallestWindowWidth = 1100, smallestWindowHeight = 560;
inline constexpr int largestWindowWidth = 4000, largestWindowHeight = 3000;

//==============================================================================
/** The strip across the top: title, buttons, the status screen, MULTICORE and MUTE ALL. */
namespace header
{
inline constexpr int height = 64;   // what the MUTE ALL tint leaves out

inline const juce::Rectangle<int> title { 24, 10, 220, 30 };
inline const juce::Rectangle<int> subtitle { 24, 40, 300, 14 };

inline const juce::Rectangle<int> audioButton { 238, 16, 108, 28 };
inline const juce::Rectangle<int> pluginsButton { 351, 16, 84, 28 };
inline const juce::Rectangle<int> oscButton { 440, 16, 50, 28 };
inline const juce::Rectangle<int> newButton { 505, 16, 56, 28 };
inline const juce::Rectangle<int> openButton { 566, 16, 56, 28 };
inline const juce::Rectangle<int> saveButton { 627, 16, 56, 28 };
inline const juce::Rectangle<int> saveAsButton { 688, 16, 72, 28 };
inline const juce::Rectangle<int> designButton { 775, 16, 72, 28 };

/** The status screen fills what DESIGN and MULTICORE leave, and is never narrower than 200. */
inline juce::Rectangle<int> statusArea (int windowWidth)    { return { 862, 14, juce::jmax (200, windowWidth - 1162), 30 }; }
inline juce::Rectangle<int> multicoreButton (int windowWidth)   { return { windowWidth - 274, 16, 120, 28 }; }
inline juce::Rectangle<int> muteAllButton (int windowWidth)     { return { windowWidth - 148, 16, 122, 28 }; }
} // namespace header

//==============================================================================
/** The panel down the right-hand side: the scene list, its buttons, MIDI PC and the
    timecode screen with its source and TC CHASE. */
namespace scenePanel
{
/** From the window's right edge to the left edge of the panel's plate. */
inline constexpr int inset = 284;

inline juce::Rectangle<float> plate (int windowWidth, int windowHeight)
{
    return { (float) (windowWidth - inset), 72.0f, 268.0f, (float) windowHeight - 88.0f };
}

inline constexpr int sceneRowHeight = 34;

/** The time field of a scene row, in the row's coordinates. */
inline juce::Rectangle<int> sceneRowTimeField (int rowWidth, int rowHeight) { return { rowWidth - 118, 6, 88, rowHeight - 12 }; }

inline juce::Rectangle<int> sceneList (int w, int h)        { return { w - 274, 106, 248, h - 396 }; }

/** Where the first steps are explained while there is no scene. */
inline juce::Rectangle<int> helpText (int w)                { return { w - 266, 116, 232, 80 }; }

inline juce::Rectangle<int> storeButton (int w, int h)      { return { w - 270, h - 278, 79, 28 }; }
inline juce::Rectangle<int> updateButton (int w, int h)     { return { w - 189, h - 278, 79, 28 }; }
inline juce::Rectangle<int> deleteButton (int w, int h)     { return { w - 108, h - 278, 79, 28 }; }
inline juce::Rectangle<int> renameButton (int w, int h)     { return { w - 270, h - 246, 79, 28 }; }
inline juce::Rectangle<int> setTcButton (int w, int h)      { return { w - 189, h - 246, 79, 28 }; }
inline juce::Rectangle<int> clearTcButton (int w, int h)    { return { w - 108, h - 246, 79, 28 }; }
inline juce::Rectangle<int> prevButton (int w, int h)       { return { w - 270, h - 206, 119, 34 }; }
inline juce::Rectangle<int> nextButton (int w, int h)       { return { w - 147, h - 206, 119, 34 }; }
inline juce::Rectangle<int> midiPcButton (int w, int h)     { return { w - 270, h - 166, 242, 24 }; }

/** The timecode screen: the time, and under it the status and the next cue. */
inline juce::Rectangle<int> timecodeArea (int w, int h)     { return { w - 270, h - 110, 242, 58 }; }
inline juce::Rectangle<int> timecodeSourceBox (int w, int h) { return { w - 270, h - 46, 146, 26 }; }
inline juce::Rectangle<int> chaseButton (int w, int h)      { return { w - 120, h - 46, 92, 26 }; }
} // namespace scenePanel

//==============================================================================
/** The racks: a viewport left of the scene panel, holding the rows or the console's columns. */
namespace racks
{
/** The viewport's top left corner, the same at every window size. */
inline const juce::Point<int> origin { 16, 68 };

inline juce::Rectangle<int> viewport (int w, int h)         { return { origin.x, origin.y, w - 308, h - 76 }; }

/** The rows' width in a viewport this wide, or the columns' height in one this high: the
    list keeps 2 pixels clear of the scroll bar. */
inline int listExtent (int viewportExtent, int scrollBarThickness) { return viewportExtent - scrollBarThickness - 2; }
} // namespace racks

//==============================================================================
/** One rack of the horizontal view, in the row's own coordinates. */
namespace rackRow
{
inline constexpr int height = 130;

/** The right-hand panel: output, remove, fader, meters and latency. */
inline constexpr int panelWidth = 292;

inline const juce::Rectangle<float> numberBadge { 16.0f, 13.0f, 26.0f, 26.0f };
inline const juce::Rectangle<int> nameLabel { 48, 14, 150, 26 };
inline const juce::Rectangle<int> inputBox { 16, 50, 184, 26 };
inline const juce::Rectangle<int> muteButton { 16, 88, 88, 28 };
inline const juce::Rectangle<int> soloButton { 110, 88, 88, 28 };

/** The eight slots share the row's width less 516 pixels; narrow rows get narrow slots,
    there is no minimum. */
inline int slotPitch (int rowWidth)                         { return (rowWidth - 516) / 8; }

/** The first slot's top left corner. */
inline const juce::Point<int> slotsOrigin { 212, 12 };

inline juce::Rectangle<int> slot (int index, int rowWidth, int rowHeight)
{
    const auto pitch = slotPitch (rowWidth);
    return { slotsOrigin.x + index * pitch, slotsOrigin.y, pitch - 3, rowHeight - 2 * slotsOrigin.y };
}

inline juce::Rectangle<int> outputBox (int w)               { return { w - panelWidth, 13, 132, 26 }; }
inline juce::Rectangle<int> removeButton (int w)            { return { w - 36, 13, 26, 26 }; }
inline juce::Rectangle<int> gainSlider (int w)              { return { w - panelWidth, 46, 204, 22 }; }
inline juce::Rectangle<float> gainReadout (float w)         { return { w - 78.0f, 44.0f, 64.0f, 20.0f }; }

/** What a moving fader repaints: the panel with its read-out. */
inline juce::Rectangle<int> faderArea (juce::Rectangle<int> bounds)   { return bounds.withLeft (bounds.getRight() - 300); }

/** The meters: a label, then the bar, from the panel's left edge. */
inline constexpr float meterLabelWidth = 26.0f, meterLength = 252.0f;
inline constexpr float inMeterY = 80.0f, outMeterY = 97.0f;

/** Everything the input (false) or output (true) meter bar draws: the bar with the hold
    marker's overhang at both ends and the edges' anti-aliasing. */
inline juce::Rectangle<int> meterBar (int w, bool output)
{
    const auto bar = w - panelWidth + (int) meterLabelWidth;
    return { bar - 2, (int) (output ? outMeterY : inMeterY) - 1, (int) meterLength + 4, 11 };
}

/** The latency pill, from the panel's left edge. */
inline juce::Rectangle<float> latencyPill (float panelX)    { return { panelX + 140.0f, 13.0f, 88.0f, 24.0f }; }

/** The load read-out, beside the latency pill. */
inline juce::Rectangle<int> loadArea (int w)                { return { w - 64, 13, 26, 24 }; }
} // namespace rackRow

/** The horizontal view: the rows top to bottom and the add-rack button under them. */
namespace rackList
{
inline juce::Rectangle<int> addButton (int numRows)         { return { 0, numRows * rackRow::height + 10, 180, 34 }; }

/** The list's height: its rows and room for the add-rack button. */
inline int height (int numRows)                             { return numRows * rackRow::height + 60; }
} // namespace rackList

//==============================================================================
/** One rack of the console view, in the column's own coordinates. */
namespace stripColumn
{
inline constexpr int width = 160;

/** The slots' pitch: 34 in a column lower than 670, else what the column's height leaves
    for eight, at most 72. */
inline int slotPitch (int columnHeight)                     { return columnHeight < 670 ? 34 : juce::jmin ((columnHeight - 398) / 8, 72); }

inline const juce::Rectangle<float> numberBadge { 13.0f, 17.0f, 24.0f, 24.0f };
inline juce::Rectangle<int> nameLabel (int w)               { return { 40, 16, w - 80, 24 }; }
inline juce::Rectangle<int> removeButton (int w)            { return { w - 36, 16, 24, 24 }; }
inline juce::Rectangle<int> inputBox (int w)                { return { 12, 60, w - 24, 24 }; }
inline juce::Rectangle<int> slot (int index, int pitch, int w) { return { 10, 86 + index * pitch, w - 20, pitch - 2 }; }
inline juce::Rectangle<int> outputBox (int w, int h)        { return { 12, h - 287, w - 24, 24 }; }
inline juce::Rectangle<int> gainSlider (int h)              { return { 16, h - 248, 40, 162 }; }
inline juce::Rectangle<float> gainReadout (float h)         { return { 12.0f, h - 260.0f, 70.0f, 14.0f }; }

/** MUTE and SOLO share the width at the column's bottom. */
inline juce::Rectangle<int> muteButton (int w, int h)       { return { 12, h - 46, (w - 24) / 2 - 2, 28 }; }
inline juce::Rectangle<int> soloButton (int w, int h)       { return { (w - 24) / 2 + 14, h - 46, (w - 24) / 2 - 2, 28 }; }

/** The two vertical meters stand 158 pixels high, from 248 to 90 pixels above the column's
    bottom; their left edges are these distances from its right edge. */
inline constexpr float meterHeight = 158.0f, meterTopFromBottom = 248.0f;
inline constexpr float meterBottomFromBottom = meterTopFromBottom - meterHeight;
inline constexpr float inMeterFromRight = 56.0f, outMeterFromRight = 40.0f;

/** Everything the input (false) or output (true) meter bar draws: the bar, 11 wide, with the
    hold marker's overhang and the edges' anti-aliasing. */
inline juce::Rectangle<int> meterBar (int w, int h, bool output)
{
    return { w - (int) (output ? outMeterFromRight : inMeterFromRight) - 1, h - (int) meterTopFromBottom - 2,
             13, (int) meterHeight + 4 };
}

/** The latency pill across the column, above MUTE and SOLO. */
inline juce::Rectangle<float> latencyPill (float w, float h)    { return { 12.0f, h - 70.0f, juce::jmax (w - 8.0f, 0.0f) - 16.0f, 18.0f }; }

/** The load read-out, at the right end of the latency pill. */
inline juce::Rectangle<int> loadArea (int w, int h)         { return { w - 46, h - 70, 30, 18 }; }
} // namespace stripColumn

/** The console view: the columns left to right, and the add-rack button after them. */
namespace stripList
{
/** The columns are never shorter than this, however low the viewport. */
inline constexpr int minimumHeight = 560;
inline constexpr int initialHeight = 700;

/** The list's width: its columns and room for the add-rack button. */
inline int width (int numColumns)                           { return numColumns * stripColumn::width + 140; }
inline juce::Rectangle<int> addButton (int numColumns)      { return { numColumns * stripColumn::width + 8, 8, 120, 34 }; }
} // namespace stripList

//==============================================================================
/** One slot card, in the slot's own coordinates. */
namespace slot
{
/** The cards are tall from this height up (maker, name, status line), compact below. */
inline constexpr int tallHeight = 76;

/** The card leaves this margin to the slot's edges. */
inline constexpr float cardMargin = 2.0f;

inline const juce::Rectangle<float> bypassLight { 8.0f, 7.0f, 10.0f, 10.0f };

/** A click on the bypass light counts within 8 pixels around it. */
inline const juce::Rectangle<float> bypassClickZone { 0.0f, -1.0f, 26.0f, 26.0f };
} // namespace slot
} // namespace orvo::layout
