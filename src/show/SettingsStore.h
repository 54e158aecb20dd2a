#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace orvo
{
/** The settings file (the framework's properties file in orvo::settingsFolder) and the
    files kept next to it. A settings file the framework could not read safely is set aside
    or mended before the framework opens it, so the host always starts.

    Message thread only. */
class SettingsStore
{
public:
    /** Opens the settings file of the settings folder. */
    SettingsStore();

    /** The settings file; it saves itself a few seconds after a change and when it goes. */
    juce::PropertiesFile& get();

    /** A file beside the settings file. */
    juce::File siblingFile (const juce::String& fileName);

    /** A setting that holds XML, read within the document limits; nothing when it is absent
        or cannot be read (which the error stream is told). */
    std::unique_ptr<juce::XmlElement> xmlValue (const juce::String& key);

private:
    juce::ApplicationProperties properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsStore)
};
} // namespace orvo
