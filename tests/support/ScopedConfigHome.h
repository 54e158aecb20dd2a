#pragma once

// A settings folder of a test's own, and settings files written as the host's framework
// writes them.

#include "support/TemporaryFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace orvo::test
{

/** Points XDG_CONFIG_HOME at a fresh folder for the object's lifetime, so that a main
    component or an application built meanwhile starts from the default settings and writes
    nowhere else. The variable gets its earlier value back when the object goes. */
class ScopedConfigHome
{
public:
    ScopedConfigHome()
    {
        setenv (variable, getFolder().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigHome()
    {
        if (previous.has_value())
            setenv (variable, previous->c_str(), 1);
        else
            unsetenv (variable);
    }

    /** The folder that XDG_CONFIG_HOME names meanwhile. */
    const juce::File& getFolder() const noexcept    { return folder.getFolder(); }

    /** The host's settings folder in it, and the settings file there. */
    juce::File settingsFolder() const               { return getFolder().getChildFile ("Orvo Rack"); }
    juce::File settingsFile() const                 { return settingsFolder().getChildFile ("Orvo Rack.settings"); }

private:
    static constexpr const char* variable = "XDG_CONFIG_HOME";

    static std::optional<std::string> valueOf (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    }

    const std::optional<std::string> previous = valueOf (variable);
    const TemporaryFolder folder { "orvorack-config" };

    JUCE_DECLARE_NON_COPYABLE (ScopedConfigHome)
};

/** Writes a settings file as the host's framework writes it (a properties file stored as
    XML), holding the values that fill sets; false when it cannot be written. */
inline bool writeSettingsFile (const juce::File& file, const std::function<void (juce::PropertiesFile&)>& fill)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (file, options);
    fill (settings);
    return settings.save();
}

} // namespace orvo::test
