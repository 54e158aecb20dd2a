#pragma once

// Helpers for the tests of scenes, sessions and session files: descriptions of the real test
// plug-ins, session trees built by hand, and the alert windows the host shows.

#include "plugins/TestPlugins.h"
#include "support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace orvo::test
{
/** Scans one test plug-in in this process with the framework's VST3 format; every test
    bundle holds one plug-in. */
inline juce::PluginDescription scan (const char* name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, orvo::test::plugins::bundle (name).getFullPathName());

    if (found.size() != 1)
        throw std::runtime_error ("scanning " + std::string (name) + " found "
                                  + std::to_string (found.size()) + " plug-ins");

    return *found.getFirst();
}

inline const juce::PluginDescription& gainPlugin()
{
    static const auto description = scan (orvo::test::plugins::gain);
    return description;
}

inline const juce::PluginDescription& passPlugin()
{
    static const auto description = scan (orvo::test::plugins::pass);
    return description;
}

inline const juce::PluginDescription& counterPlugin()
{
    static const auto description = scan (orvo::test::plugins::counter);
    return description;
}

/** Sets the gain plug-in's one parameter (0 to 1), which is also its whole state. */
inline void setGain (juce::AudioPluginInstance& instance, float gain)
{
    instance.getParameters()[0]->setValueNotifyingHost (gain);
}

/** The gain a gain plug-in has now. */
inline float gainOf (juce::AudioPluginInstance& instance)
{
    return instance.getParameters()[0]->getValue();
}

/** The "state" text of a gain plug-in set to the gain, as a session holds it: the state the
    framework's VST3 host gives, in the framework's text encoding. */
inline juce::String gainStateText (float gain)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (gainPlugin(), 48000.0, 512, error);

    if (instance == nullptr)
        throw std::runtime_error ("loading the gain plug-in failed: " + error.toStdString());

    setGain (*instance, gain);
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state.toBase64Encoding();
}

/** The blocks a counter plug-in had processed, from a state that the framework's VST3 host
    gave for it; -1 for any other state. (The host wraps the plug-in's component state, which
    starts with the plug-in's own bytes, into XML.) */
inline juce::int64 countedBlocks (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock own;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
            own.fromBase64Encoding (component->getAllSubText());

    return own.getSize() >= sizeof (juce::int64) ? juce::MemoryInputStream (own, false).readInt64() : -1;
}

//==============================================================================
inline juce::ValueTree rackTree (const juce::var& rackId, const juce::String& name = {})
{
    juce::ValueTree tree ("RACK");
    tree.setProperty ("id", rackId, nullptr);
    tree.setProperty ("name", name, nullptr);
    return tree;
}

inline juce::ValueTree slotTree (const juce::PluginDescription& description, int index,
                                 const juce::String& state = {}, bool bypass = false)
{
    juce::ValueTree tree ("SLOT");
    tree.setProperty ("bypass", bypass, nullptr);
    tree.setProperty ("state", state, nullptr);
    tree.setProperty ("uid", description.createIdentifierString(), nullptr);
    tree.setProperty ("index", index, nullptr);
    tree.appendChild (juce::ValueTree::fromXml (*description.createXml()), nullptr);
    return tree;
}

inline juce::ValueTree sceneTree (const juce::String& name, const juce::String& tc = {})
{
    juce::ValueTree scene ("SCENE");
    scene.setProperty ("name", name, nullptr);

    if (tc.isNotEmpty())
        scene.setProperty ("tc", tc, nullptr);

    return scene;
}

/** A scene that gives rack 1 a gain (unmuted), so that its recall is heard. */
inline juce::ValueTree sceneWithRackGain (const juce::String& name, double gainDb, const juce::String& tc = {})
{
    auto scene = sceneTree (name, tc);
    juce::ValueTree rack ("RACK");
    rack.setProperty ("id", 1, nullptr);
    rack.setProperty ("gain", gainDb, nullptr);
    rack.setProperty ("mute", false, nullptr);
    scene.appendChild (rack, nullptr);
    return scene;
}

/** An "ORVORACK" tree of the racks, and of the scenes when there are any. */
inline juce::ValueTree sessionOf (std::initializer_list<juce::ValueTree> racks,
                                  std::initializer_list<juce::ValueTree> scenes = {})
{
    juce::ValueTree session ("ORVORACK");
    session.setProperty ("version", 1, nullptr);
    session.setProperty ("muteAll", false, nullptr);

    for (const auto& rack : racks)
        session.appendChild (rack, nullptr);

    if (scenes.size() > 0)
    {
        juce::ValueTree sceneList ("SCENES");

        for (const auto& scene : scenes)
            sceneList.appendChild (scene, nullptr);

        session.appendChild (sceneList, nullptr);
    }

    return session;
}

/** Writes the session as the framework writes XML: its declaration, wrapped attributes, CR LF. */
inline bool writeSession (const juce::ValueTree& session, const juce::File& file)
{
    return session.createXml()->writeTo (file);
}

/** The known-plug-in list as the host keeps it in its settings ("pluginList"). */
inline std::unique_ptr<juce::XmlElement> pluginListXml (std::initializer_list<juce::PluginDescription> types)
{
    juce::KnownPluginList list;

    for (const auto& type : types)
        list.addType (type);

    return list.createXml();
}

//==============================================================================
/** The alert window with this title among the modal components, or nullptr. */
inline juce::AlertWindow* findAlert (const juce::String& title)
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            if (alert->getName() == title)
                return alert;

    return nullptr;
}

/** The number of alert windows shown. */
inline int numAlerts()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    int count = 0;

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        count += dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)) != nullptr ? 1 : 0;

    return count;
}

/** Closes every alert window still shown, as a dismissal would. */
inline void dismissAllAlerts()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            alert->exitModalState (0);

    orvo::test::pumpMessages (50);
}
} // namespace orvo::test
