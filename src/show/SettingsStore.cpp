// The settings store: one properties file of the framework holds every setting; the
// autosave, the crash marker and the scanner's dead-man's-pedal file live next to it.

#include "SettingsStore.h"

#include "SafeXml.h"
#include "SettingsFolder.h"

#include <iostream>

namespace
{
/** Why the framework must not be given the settings file: it reads the file with its XML
    reader as soon as it is opened, and parses every value once more as XML when it saves. */
juce::String findValueProblem (const juce::XmlElement& settings)
{
    for (auto* value : settings.getChildIterator())
        if (const auto text = value->getStringAttribute ("val"); text.trimStart().startsWithChar ('<'))
            if (const auto risk = orvo::findXmlRisk (text); risk.isNotEmpty())
                return "Its setting \"" + value->getStringAttribute ("name") + "\": " + risk;

    return {};
}

/** A settings file the framework must not see is moved aside (and kept), and the host
    starts with the default settings. */
void setAside (const juce::File& settingsFile, const juce::String& problem)
{
    const auto aside = orvo::keepAside (settingsFile, "unreadable");

    std::cerr << "Orvo Rack: the settings file " << settingsFile.getFullPathName() << " cannot be read: " << problem
              << " Starting with the default settings"
              << (aside != juce::File() ? "; the file was kept as " + aside.getFullPathName() : juce::String()) << "."
              << std::endl;
}

/** The framework opens the file by turning each value held as an element back into text with
    a writer that crashes on some of them (orvo::hasElementAfterText). Those values are stored
    as the same text, written with line breaks, in the value's attribute instead, which the
    framework reads as it is; the file keeps every setting. The framework's next save stores
    them as elements again, and the next start does this again. */
void storeAsTextWhatTheFrameworkCannotWrite (juce::XmlElement& settings, const juce::File& settingsFile)
{
    juce::StringArray names;

    for (auto* value : settings.getChildIterator())
    {
        auto* element = value->getFirstChildElement();

        if (element == nullptr || element->isTextElement() || ! orvo::hasElementAfterText (*element))
            continue;

        value->setAttribute ("val", element->toString (juce::XmlElement::TextFormat().withoutHeader()));
        value->deleteAllChildElements();
        names.add ("\"" + value->getStringAttribute ("name") + "\"");
    }

    if (names.isEmpty())
        return;

    const auto written = settings.writeTo (settingsFile);
    std::cerr << "Orvo Rack: the setting " << names.joinIntoString (", ")
              << " holds text beside its elements, which the framework cannot read back; "
              << (written ? "it was stored as text in " + settingsFile.getFullPathName()
                          : "the settings file " + settingsFile.getFullPathName() + " could not be rewritten, so it is read as it is")
              << "." << std::endl;
}

/** Makes the settings file one the framework can open: kept aside when it must not see it,
    its values that would crash the framework stored as text. */
void prepareForTheFramework (const juce::File& settingsFile)
{
    if (! settingsFile.exists())
        return;

    const auto read = orvo::readXmlFile (settingsFile, orvo::maxSettingsFileBytes);

    if (const auto problem = read.xml == nullptr ? read.problem : findValueProblem (*read.xml); problem.isNotEmpty())
        setAside (settingsFile, problem);
    else
        storeAsTextWhatTheFrameworkCannotWrite (*read.xml, settingsFile);
}
} // namespace

namespace orvo
{
SettingsStore::SettingsStore()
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

    prepareForTheFramework (options.getDefaultFile());
    properties.setStorageParameters (options);
}

juce::PropertiesFile& SettingsStore::get()
{
    return *properties.getUserSettings();
}

juce::File SettingsStore::siblingFile (const juce::String& fileName)
{
    return get().getFile().getSiblingFile (fileName);
}

std::unique_ptr<juce::XmlElement> SettingsStore::xmlValue (const juce::String& key)
{
    const auto text = get().getValue (key);

    if (text.isEmpty())
        return nullptr;

    auto read = orvo::parseXml (text);

    if (read.xml == nullptr)
        std::cerr << "Orvo Rack: the setting \"" << key << "\" cannot be read: " << read.problem
                  << " Its default is used." << std::endl;

    return std::move (read.xml);
}
} // namespace orvo
