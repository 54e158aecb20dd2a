// The settings store: one properties file of the framework holds every setting; the
// autosave, the crash marker and the scanner's dead-man's-pedal file live next to it.

#include "MainComponent.h"

namespace
{
// $XDG_CONFIG_HOME/Orvo Rack, or ~/.config/Orvo Rack when it is not set.
juce::String settingsFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome).getChildFile ("Orvo Rack").getFullPathName();

    return ".config/Orvo Rack";
}
} // namespace

void MainComponent::configureSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo Rack";
    options.filenameSuffix = "settings";
    options.folderName = settingsFolder();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    appProperties.setStorageParameters (options);
}

juce::PropertiesFile& MainComponent::settings()
{
    return *appProperties.getUserSettings();
}

juce::File MainComponent::siblingOfSettings (const juce::String& fileName)
{
    return settings().getFile().getSiblingFile (fileName);
}
