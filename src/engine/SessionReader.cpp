// The one reader of session trees: racks, slots and their identities, the plug-in a slot
// describes, and what a newer version added, kept so that a save writes it back.

#include "SessionReader.h"

#include "RackEngine.h"

#include <initializer_list>
#include <limits>

namespace orvo::session
{
namespace
{
// The initializer_lists only refer to arrays made for the braced lists. Brace-initialising a
// static KnownParts keeps those arrays alive with it; a constructor that copied the lists in would
// leave them dangling.
struct KnownParts
{
    std::initializer_list<juce::Identifier> properties;
    std::initializer_list<juce::Identifier> children;
};

/** What this version reads of each tree type whose unknown parts are kept. */
const KnownParts* knownPartsOf (const juce::Identifier& type)
{
    // A name added to what is read or written belongs here too. Otherwise unknownPartsOf also
    // takes it as unknown, and addUnknownParts would append a child of that type a second time.
    static const KnownParts root { { version, muteAll }, { rackType, scenesType } };
    static const KnownParts rack { { id, name, input, output, gain, mute, solo }, { slotType } };
    static const KnownParts slot { { bypass, state, uid, index, bypassHeld }, { pluginType } };

    if (type == rootType)  return &root;
    if (type == rackType)  return &rack;
    if (type == slotType)  return &slot;
    return nullptr;
}

// Identifiers are pooled strings, so each comparison is of pointers and case-sensitive.
bool contains (std::initializer_list<juce::Identifier> names, const juce::Identifier& name)
{
    for (const auto& known : names)
        if (known == name)
            return true;

    return false;
}

// Looks at direct children only. The trees returned share their data with the source, so changing
// one changes the source as well.
juce::Array<juce::ValueTree> childrenOfType (const juce::ValueTree& tree, const juce::Identifier& type)
{
    juce::Array<juce::ValueTree> children;

    for (const auto& child : tree)
        if (child.hasType (type))
            children.add (child);

    return children;
}
} // namespace

juce::Array<juce::ValueTree> racksOf (const juce::ValueTree& sessionOrScene)
{
    return childrenOfType (sessionOrScene, rackType);
}

juce::Array<juce::ValueTree> slotsOf (const juce::ValueTree& rackTree)
{
    return childrenOfType (rackTree, slotType);
}

int rackIdOf (const juce::ValueTree& rackTree)
{
    return RackEngine::readInt (rackTree.getProperty (id, 0), 1, RackEngine::maxRackId, 0);
}

int slotIndexOf (const juce::ValueTree& slotTree)
{
    // The fallback is -1 because 0 is a real position here, unlike in rackIdOf, where ids start at
    // 1.
    return RackEngine::readInt (slotTree.getProperty (index, 0), 0, RackEngine::numSlots - 1, -1);
}

bool readPluginDescription (const juce::ValueTree& slotTree, juce::PluginDescription& description)
{
    const auto pluginTree = slotTree.getChildWithName (pluginType);
    const auto xml = pluginTree.isValid() ? pluginTree.createXml() : nullptr;
    return xml != nullptr && description.loadFromXml (*xml);
}

// Built from the "PLUGIN" child alone; the slot's own "uid" property is not consulted.
juce::String pluginIdentifierOf (const juce::ValueTree& slotTree)
{
    juce::PluginDescription description;
    return readPluginDescription (slotTree, description) ? description.createIdentifierString() : juce::String();
}

// Covers one level: unknown parts inside a known child are found only by calling this on that
// child. A "RACK" with id, gain and colour gives a "RACK" holding just colour.
juce::ValueTree unknownPartsOf (const juce::ValueTree& tree)
{
    const auto* known = knownPartsOf (tree.getType());

    if (known == nullptr)
        return {};

    juce::ValueTree unknown (tree.getType());

    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto property = tree.getPropertyName (i); ! contains (known->properties, property))
            unknown.setProperty (property, tree.getProperty (property), nullptr);

    // A tree can have only one parent, so the child is copied rather than moved out of the source.
    for (const auto& child : tree)
        if (! contains (known->children, child.getType()))
            unknown.appendChild (child.createCopy(), nullptr);

    return unknown.getNumProperties() > 0 || unknown.getNumChildren() > 0 ? unknown : juce::ValueTree();
}

void addUnknownParts (juce::ValueTree& written, const juce::ValueTree& unknownParts)
{
    if (! unknownParts.isValid())
        return;

    // A property already written wins over the kept one. Children have no such check, so a second
    // call with the same parts would append them twice.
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
    // The upper bound keeps the cast to int defined. 3 gives 3, while 0, text without digits and
    // 1e12 all give currentVersion.
    return carried > currentVersion && carried <= std::numeric_limits<int>::max() ? (int) carried : currentVersion;
}

SceneList readSceneList (const juce::ValueTree& scenesTree)
{
    SceneList list { juce::ValueTree (scenesType), juce::ValueTree (scenesType) };
    list.scenes.copyPropertiesFrom (scenesTree, nullptr);

    for (const auto& child : scenesTree)
    {
        // Only accepted scenes count towards the limit, so other children interspersed among them
        // use up none of it. With 10001 scenes, the last one goes to unknownParts.
        const auto isRead = child.hasType (sceneType) && list.scenes.getNumChildren() < maxScenes;
        (isRead ? list.scenes : list.unknownParts).appendChild (child.createCopy(), nullptr);
    }

    // An invalid tree is what addUnknownParts takes as nothing to add.
    if (list.unknownParts.getNumChildren() == 0)
        list.unknownParts = {};

    return list;
}
} // namespace orvo::session
