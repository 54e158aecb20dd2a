#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reading and writing session files ("*.orvorack", the autosave and its copies) safely.

    A live host must never lose the user's work: a file is written to a temporary file beside
    its target, synced to the disk and only then renamed over the target, so that a crash or
    a full disk during a write leaves the old file whole. A target that is a symbolic link is
    written through the link (the link stays, its target gets the new show), and the target
    keeps its permissions. Any thread; nothing here is shared. */
namespace orvo::session
{
inline const juce::String fileExtension { ".orvorack" };

/** A session file read within the document limits. */
struct FileRead
{
    juce::ValueTree session;    // invalid when the file cannot be used
    juce::String problem;       // why, a sentence for the user
    bool fromNewerVersion = false;   // the file carries a version above this one's
};

/** Reads a session file: only an XML document whose root is "ORVORACK" and that holds no
    more than the rack limit counts as one. */
FileRead readFile (const juce::File&);

/** Writes the session as XML in the framework's default text form through a temporary file
    (see above), and first removes temporary files of earlier writes to the same target that
    were cut short (removeCutWrites with cutWriteAge). Returns why it failed, or nothing when
    the file was written. */
juce::String writeFile (const juce::ValueTree& session, const juce::File&);

/** The file a write to this one replaces: the end of its chain of symbolic links when that
    is a regular file, else the file itself (a link to a device or a folder is replaced). */
juce::File writeTarget (const juce::File&);

/** Removes the temporary files that writes to the file left behind when they were cut short
    ("<name>_temp<hex><extension>", as juce::TemporaryFile names them): nothing reads them,
    and each is as large as a session. Only those not modified for at least minimumAge go:
    a younger one may be another host's write still under way. */
void removeCutWrites (const juce::File&, juce::RelativeTime minimumAge);

/** A write of a whole session takes seconds at most, and goes on growing its file. */
inline const juce::RelativeTime cutWriteAge = juce::RelativeTime::minutes (10);
} // namespace orvo::session
