#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The names of the session file ("*.orvorack", and the autosave) and of the scene trees it
    holds: the tree types (XML element names, upper case) and their properties (XML
    attributes, lower camel case). Files written by every earlier version use them, so a
    name here never changes.

    "ORVORACK": version, muteAll; children: one "RACK" per rack, then "SCENES".
    "RACK" of a session: id, name, input, output, gain, mute, solo; children: "SLOT".
    "SLOT": bypass, state, uid, index; in a session also bypassHeld, and one child: the
    framework's "PLUGIN".
    "SCENES": one "SCENE" per scene: name, tc; children: "RACK" with id, gain, mute and "SLOT"s. */
namespace orvo::session
{
inline const juce::Identifier rootType { "ORVORACK" };
inline const juce::Identifier rackType { "RACK" };
inline const juce::Identifier slotType { "SLOT" };
inline const juce::Identifier pluginType { "PLUGIN" };     // written and read by juce::PluginDescription
inline const juce::Identifier scenesType { "SCENES" };
inline const juce::Identifier sceneType { "SCENE" };

inline const juce::Identifier version { "version" };
inline const juce::Identifier muteAll { "muteAll" };

inline const juce::Identifier id { "id" };
inline const juce::Identifier name { "name" };             // of a rack and of a scene
inline const juce::Identifier input { "input" };
inline const juce::Identifier output { "output" };
inline const juce::Identifier gain { "gain" };             // dB
inline const juce::Identifier mute { "mute" };
inline const juce::Identifier solo { "solo" };

inline const juce::Identifier bypass { "bypass" };
inline const juce::Identifier state { "state" };           // the plug-in's state, juce::MemoryBlock's base64 form
inline const juce::Identifier uid { "uid" };               // juce::PluginDescription::createIdentifierString()
inline const juce::Identifier index { "index" };           // 0 ... 7
inline const juce::Identifier bypassHeld { "bypassHeld" }; // a session's "SLOT" only: scene recalls keep it bypassed

inline const juce::Identifier tc { "tc" };                 // a scene's time, "HH:MM:SS:FF"; absent: not timed

/** The version written into every session this version creates; a session from a newer
    version keeps the version it carries. */
inline constexpr int currentVersion = 1;

/** Scenes read from a session's "SCENES": far above a real show (a few hundred cues), low
    enough that walking the list at every refresh tick stays cheap. Scenes beyond, like
    anything else in the list that is not a "SCENE", are kept and written back unread. */
inline constexpr int maxScenes = 10000;
} // namespace orvo::session
