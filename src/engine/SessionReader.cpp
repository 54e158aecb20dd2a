// What a session tree holds beyond this version's names, kept so that a save writes it back.

#include "SessionReader.h"

#include <initializer_list>
#include <limits>

namespace orvo::session
{
namespace
{
struct KnownParts
{
    std::initializer_list<juce::Identifier> properties;
    std::initializer_list<juce::Identifier> children;
};

/** What this version reads of each tree type whose unknown parts are kept. */
const KnownParts* knownPartsOf (const juce::Identifier& type)
{
    static const KnownParts root { { version, muteAll }, { rackType, scenesType } };
    static const KnownParts rack { { id, name, input, output, gain, mute, solo }, { slotType } };
    static const KnownParts slot { { bypass, state, uid, index, bypassHeld }, { pluginType } };

    if (type == rootType)  return &root;
    if (type == rackType)  return &rack;
    if (type == slotType)  return &slot;
    return nullptr;
}

bool contains (std::initializer_list<juce::Identifier> names, const juce::Identifier& name)
{
    for (const auto& known : names)
        if (known == name)
            return true;

    return false;
}
} // namespace

juce::ValueTree unknownPartsOf (const juce::ValueTree& tree)
{
    const auto* known = knownPartsOf (tree.getType());

    if (known == nullptr)
        return {};

    juce::ValueTree unknown (tree.getType());

    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto property = tree.getPropertyName (i); ! contains (known->properties, property))
            unknown.setProperty (property, tree.getProperty (property), nullptr);

    for (const auto& child : tree)
        if (! contains (known->children, child.getType()))
            unknown.appendChild (child.createCopy(), nullptr);

    return unknown.getNumProperties() > 0 || unknown.getNumChildren() > 0 ? unknown : juce::ValueTree();
}

void addUnknownParts (juce::ValueTree& written, const juce::ValueTree& unknownParts)
{
    if (! unknownParts.isValid())
        return;

    for (int i = 0; i < unknownParts.getNumProperties(); ++i)
        if (const auto property = unknownParts.getPropertyName (i); ! written.hasProperty (property))
            written.setProperty (property, unknownParts.getProperty (property), nullptr);

    for (const auto& child : unknownParts)
        written.appendChild (child.createCopy(), nullptr);
}

int versionOf (const juce::ValueTree& session)
{
    // Read as a double, which any text of digits fits without overflowing on the way.
    const auto carried = (double) session.getProperty (version, currentVersion);
    return carried > currentVersion && carried <= std::numeric_limits<int>::max() ? (int) carried : currentVersion;
}

SceneList readSceneList (const juce::ValueTree& scenesTree)
{
    SceneList list { juce::ValueTree (scenesType), juce::ValueTree (scenesType) };
    list.scenes.copyPropertiesFrom (scenesTree, nullptr);

    for (const auto& child : scenesTree)
    {
        const auto isRead = child.hasType (sceneType) && list.scenes.getNumChildren() < maxScenes;
        (isRead ? list.scenes : list.unknownParts).appendChild (child.createCopy(), nullptr);
    }

    if (list.unknownParts.getNumChildren() == 0)
        list.unknownParts = {};

    return list;
}
} // namespace orvo::session
