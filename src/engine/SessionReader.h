#pragma once

#include "SessionFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The one reader of session trees (a session, the autosave, a scene), which the engine's
    load and scene recall, the crash culprit and the session document all use: the racks and
    slots a tree holds, the numbers that identify them read into their ranges, the plug-in a
    slot describes; and everything else the tree holds that this version does not know, which
    a session from a newer version may carry. That rest is kept beside what the engine reads
    and written back unchanged, so opening and saving a newer file loses nothing.
    Any thread; pure functions of their arguments. */
namespace orvo::session
{
/** The "RACK" children of a session or a scene, in order; other children are not racks. */
juce::Array<juce::ValueTree> racksOf (const juce::ValueTree& sessionOrScene);

/** The "SLOT" children of a rack, in order. */
juce::Array<juce::ValueTree> slotsOf (const juce::ValueTree& rackTree);

/** The identity a session's "RACK" asks for, within 1 ... RackEngine::maxRackId; 0 when it
    is not one a load can keep. */
int rackIdOf (const juce::ValueTree& rackTree);

/** The position a "SLOT" names, 0 ... RackEngine::numSlots - 1: a missing "index" reads as
    0, one outside the chain as -1. */
int slotIndexOf (const juce::ValueTree& slotTree);

/** The plug-in a session's "SLOT" describes in its "PLUGIN"; false when there is none that
    can be read. */
bool readPluginDescription (const juce::ValueTree& slotTree, juce::PluginDescription&);

/** The identifier string of that plug-in, empty when there is none. */
juce::String pluginIdentifierOf (const juce::ValueTree& slotTree);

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
