#pragma once

#include "SessionFormat.h"

/** Reading a session tree: the parts of "ORVORACK", "RACK" and "SLOT" that this version
    knows, and everything else they hold, which a session from a newer version may carry.
    That rest is kept beside what the engine reads and written back unchanged, so opening and
    saving a newer file loses nothing. Any thread; pure functions of their arguments. */
namespace orvo::session
{
/** The properties and children of a tree that this version does not read: a tree of the same
    type holding copies of them, or an invalid tree when there are none. */
juce::ValueTree unknownPartsOf (const juce::ValueTree&);

/** Adds what unknownPartsOf took from a tree back to one this version wrote: the properties
    after its own, the children after its own. Nothing when the parts are invalid. */
void addUnknownParts (juce::ValueTree& written, const juce::ValueTree& unknownParts);

/** The version a session carries; currentVersion when it names none or an older one. */
int versionOf (const juce::ValueTree& session);

/** A "SCENES" tree split into the scenes that are read (its properties and up to maxScenes
    "SCENE" elements, in order) and the other children (anything that is not a "SCENE", and
    scenes beyond the limit), which are kept and written back after them. */
struct SceneList
{
    juce::ValueTree scenes;
    juce::ValueTree unknownParts;
};

SceneList readSceneList (const juce::ValueTree& scenesTree);
} // namespace orvo::session
