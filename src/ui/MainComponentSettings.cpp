// The settings store: one properties file of the framework holds every setting; the
// autosave, the crash marker and the scanner's dead-man's-pedal file live next to it.

#include "MainComponent.h"

#include "show/SafeXml.h"
#include "show/SettingsFolder.h"

#include <iostream>

namespace
{
/** Why the framework must not be given the settings file: it reads the file with its XML
    reader as soon as it is opened, and parses every value once more as XML when it saves. */
juce::String findSettingsProblem (const juce::File& settingsFile)
{
    const auto read = orvo::readXmlFile (settingsFile, orvo::maxSettingsFileBytes);

    if (read.xml == nullptr)
        return read.problem;

    for (auto* value : read.xml->getChildIterator())
        if (const auto text = value->getStringAttribute ("val"); text.trimStart().startsWithChar ('<'))
            if (const auto risk = orvo::findXmlRisk (text); risk.isNotEmpty())
                return "Its setting \"" + value->getStringAttribute ("name") + "\": " + risk;

    return {};
}

/** A settings file the framework must not see is moved aside (and kept), and the host
    starts with the default settings. */
void setAsideIfUnreadable (const juce::File& settingsFile)
{
    if (! settingsFile.exists())
        return;

    const auto problem = findSettingsProblem (settingsFile);

    if (problem.isEmpty())
        return;

    const auto aside = orvo::keepAside (settingsFile, "unreadable");

    std::cerr << "Orvo Rack: the settings file " << settingsFile.getFullPathName() << " cannot be read: " << problem
              << " Starting with the default settings"
              << (aside != juce::File() ? "; the file was kept as " + aside.getFullPathName() : juce::String()) << "."
              << std::endl;
}
} // namespace

void MainComponent::configureSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo Rack";
    options.filenameSuffix = "settings";
    options.folderName = orvo::settingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    setAsideIfUnreadable (options.getDefaultFile());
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

std::unique_ptr<juce::XmlElement> MainComponent::xmlSetting (const juce::String& key)
{
    const auto text = settings().getValue (key);

    if (text.isEmpty())
        return nullptr;

    auto read = orvo::parseXml (text);

    if (read.xml == nullptr)
        std::cerr << "Orvo Rack: the setting \"" << key << "\" cannot be read: " << read.problem
                  << " Its default is used." << std::endl;

    return std::move (read.xml);
}
