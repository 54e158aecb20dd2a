#pragma once

#include "TimecodeSource.h"

#include <juce_data_structures/juce_data_structures.h>

#include <type_traits>

namespace orvo
{
/** One value of the settings file: its key and the value it has while the file does not
    hold it (a first start, or a key written by no version yet). Message thread, as the
    settings file is. */
template <typename Value>
struct Setting
{
    const char* key;
    Value defaultValue;

    Value readFrom (const juce::PropertySet& settings) const
    {
        if constexpr (std::is_same_v<Value, bool>)
            return settings.getBoolValue (key, defaultValue);
        else if constexpr (std::is_same_v<Value, int>)
            return settings.getIntValue (key, defaultValue);
        else
            return settings.getValue (key, defaultValue);
    }

    void writeTo (juce::PropertySet& settings, const Value& value) const     { settings.setValue (key, value); }
};

/** Every key of the settings file. Settings files of every earlier version use them, so a
    key here never changes. */
namespace setting
{
/** XML values, read through orvo::SettingsStore::xmlValue; absent, the host starts without them. */
inline constexpr const char* pluginList = "pluginList";     // "KNOWNPLUGINS", the plug-in catalogue
inline constexpr const char* audioDevice = "audioDevice";   // "DEVICESETUP", with the enabled MIDI inputs
inline constexpr const char* crashedPlugins = "crashedPlugins";   // "CRASHEDPLUGINS", see orvo::recorder::CrashHistory

inline const Setting<bool> tcChase { "tcChase", false };
inline const Setting<int> tcSource { "tcSource", (int) TimecodeSource::off };   // a TimecodeSource's stored number
inline const Setting<bool> oscIn { "oscIn", false };
inline const Setting<int> oscInPort { "oscInPort", 8000 };
inline const Setting<bool> oscOut { "oscOut", false };
inline const Setting<int> oscOutPort { "oscOutPort", 9000 };
inline const Setting<juce::String> oscHost { "oscHost", "127.0.0.1" };
inline const Setting<juce::String> oscInAddress { "oscInAddress", "0.0.0.0" };   // the IPv4 address received on; 0.0.0.0 all interfaces
inline const Setting<bool> multicore { "multicore", true };
inline const Setting<bool> midiPC { "midiPC", true };
inline const Setting<bool> jackMidiIn { "jackMidiIn", true };   // the host's own JACK MIDI port
inline const Setting<juce::String> currentFile { "currentFile", {} };   // a full path
inline const Setting<bool> verticalView { "verticalView", false };
} // namespace setting
} // namespace orvo
