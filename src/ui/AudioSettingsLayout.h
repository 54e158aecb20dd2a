#pragma once

namespace orvo
{

/** The height of the MIDI input list at the bottom of the "Audio / MIDI" dialog: a heading
    row and one 26-pixel row per row of the list under it (at least one), at most 220 pixels
    and never more than the space the dialog has. */
int midiInputListHeight (int numRows, int availableHeight);

} // namespace orvo
