// The settings file as the main component reads it at start: a file the framework's reader
// must not see is kept aside and the host starts with the defaults; a value the framework
// cannot turn back into text is read as text; a plug-in list longer than the limit loads
// its first entries and keeps the rest in the file.

#include "show/SafeXml.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
class SettingsFileTest : public testing::Test
{
protected:
    SettingsFileTest()      { settingsFolder().createDirectory(); }
    ~SettingsFileTest() override    { dismissAllAlerts(); }

    juce::File settingsFolder() const   { return config.settingsFolder(); }
    juce::File settingsFile() const     { return config.settingsFile(); }
    juce::File keptAside() const        { return settingsFolder().getChildFile ("Orvo Rack.unreadable.settings"); }

    /** A settings file as the framework writes it, with one value holding the given XML. */
    static juce::String settingsWith (const juce::String& name, const juce::String& valueXml)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"multicore\" val=\"0\"/><VALUE name=\""
               + name + "\">" + valueXml + "</VALUE></PROPERTIES>";
    }

    orvo::test::ScopedConfigHome config;
};

juce::String nestedText (int depth)
{
    juce::String text;
    text.preallocateBytes ((size_t) depth * 3 + 20);
    text << "<KNOWNPLUGINS>";

    for (int i = 0; i < depth; ++i)
        text << "<A>";

    return text;
}

/** The gain plug-in's saved description under another file name, as a distinct type. */
juce::XmlElement* typeNumber (int number)
{
    auto description = gainPlugin();
    description.fileOrIdentifier = "/plug-ins/Type " + juce::String (number) + ".vst3";
    return description.createXml().release();
}
} // namespace

TEST_F (SettingsFileTest, AFileTheFrameworksReaderMustNotSeeIsKeptAsideAndTheDefaultsApply)
{
    struct Case { const char* what; std::function<void (const juce::File&)> make; };
    const Case cases[] {
        { "a plug-in list nested 100000 levels deep",
          [] (const juce::File& file) { file.replaceWithText (settingsWith ("pluginList", nestedText (100000))); } },
        // The framework parses every value as XML once more when it saves.
        { "a value whose text is XML nested 100000 levels deep",
          [] (const juce::File& file)
          {
              juce::XmlElement properties ("PROPERTIES");
              auto* value = properties.createNewChildElement ("VALUE");
              value->setAttribute ("name", "pluginList");
              value->setAttribute ("val", nestedText (100000));
              properties.writeTo (file);
          } },
        { "a link to /dev/zero", [] (const juce::File& file)
          {
              file.deleteFile();
              juce::File ("/dev/zero").createSymbolicLink (file, true);
          } },
        { "not XML", [] (const juce::File& file) { file.replaceWithText ("multicore=0"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keptAside().deleteFile();
        c.make (settingsFile());
        const auto sizeBefore = settingsFile().getSize();

        testing::internal::CaptureStderr();

        {
            MainComponent main;
            orvo::test::pumpMessages (50);
            EXPECT_EQ (main.getShow().getKnownPluginList().getNumTypes(), 0);
            EXPECT_TRUE (partsOf (main).multicoreButton.getToggleState()) << "the default";
            main.getShow().getSettings().setValue ("verticalView", false);   // a change, saved at the exit
        }

        const auto logged = juce::String (testing::internal::GetCapturedStderr());
        EXPECT_TRUE (logged.contains ("the settings file " + settingsFile().getFullPathName() + " cannot be read")) << logged;
        EXPECT_TRUE (logged.contains (keptAside().getFullPathName())) << logged;
        EXPECT_EQ (keptAside().getSize(), sizeBefore) << "kept as it was";
        EXPECT_TRUE (juce::parseXML (settingsFile()) != nullptr) << "the new settings are written beside it";
    }
}

// The framework turns each value of the file back into text as it opens it, and its writer
// dereferences a missing line break for an element with long attributes that follows text:
// such a value is read without that writer, and the file keeps the user's settings.
TEST_F (SettingsFileTest, AValueWithTextBeforeAnElementLoadsWithTheOtherSettings)
{
    std::unique_ptr<juce::XmlElement> type (typeNumber (1));
    const auto list = "<KNOWNPLUGINS>a note<!-- and a comment -->" + type->toString (juce::XmlElement::TextFormat().withoutHeader())
                      + "</KNOWNPLUGINS>";
    ASSERT_TRUE (settingsFile().replaceWithText (settingsWith ("pluginList", list)));

    {
        MainComponent main;
        orvo::test::pumpMessages (50);
        ASSERT_EQ (main.getShow().getKnownPluginList().getNumTypes(), 1);
        EXPECT_EQ (main.getShow().getKnownPluginList().getTypes()[0].fileOrIdentifier, "/plug-ins/Type 1.vst3");
        EXPECT_FALSE (partsOf (main).multicoreButton.getToggleState()) << "the saved setting, not the default";
        main.getShow().getSettings().setValue ("verticalView", true);   // a change, saved at the exit
    }

    EXPECT_FALSE (keptAside().exists());
    const auto saved = juce::parseXML (settingsFile());
    ASSERT_NE (saved, nullptr);
    auto* value = saved->getChildByAttribute ("name", "pluginList");
    ASSERT_NE (value, nullptr);
    const auto savedList = value->getFirstChildElement() != nullptr ? value->getFirstChildElement()->toString()
                                                                    : value->getStringAttribute ("val");
    EXPECT_TRUE (savedList.contains ("a note")) << savedList;
    EXPECT_TRUE (savedList.contains ("/plug-ins/Type 1.vst3")) << savedList;
    EXPECT_NE (saved->getChildByAttribute ("name", "verticalView"), nullptr) << "the change was saved";
}

// Loading the list compares each entry with all before it: past the limit the start-up
// would stall. Only the user's changes to the list write it back.
TEST_F (SettingsFileTest, APluginListBeyondTheLimitLoadsItsFirstEntriesAndKeepsTheRestInTheFile)
{
    constexpr int extra = 5;
    const auto savedTypes = orvo::maxPluginListEntries + extra;
    juce::XmlElement list ("KNOWNPLUGINS");

    for (int i = 0; i < savedTypes; ++i)
        list.addChildElement (typeNumber (i));

    list.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/plug-ins/Crashing.vst3");
    ASSERT_TRUE (settingsFile().replaceWithText (settingsWith ("pluginList", list.toString (juce::XmlElement::TextFormat().withoutHeader()))));

    const auto savedEntries = [this]
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (settingsFile(), options);
        const auto xml = settings.getXmlValue ("pluginList");
        return xml != nullptr ? xml->getNumChildElements() : 0;
    };

    {
        testing::internal::CaptureStderr();
        MainComponent main;
        orvo::test::pumpMessages (50);
        const auto logged = juce::String (testing::internal::GetCapturedStderr());

        EXPECT_EQ (main.getShow().getKnownPluginList().getNumTypes(), orvo::maxPluginListEntries);
        juce::StringArray loaded;

        for (const auto& type : main.getShow().getKnownPluginList().getTypes())
            loaded.add (type.fileOrIdentifier);

        EXPECT_TRUE (loaded.contains ("/plug-ins/Type " + juce::String (orvo::maxPluginListEntries - 1) + ".vst3"));
        EXPECT_FALSE (loaded.contains ("/plug-ins/Type " + juce::String (orvo::maxPluginListEntries) + ".vst3"));
        EXPECT_TRUE (main.getShow().getKnownPluginList().getBlacklistedFiles().contains ("/plug-ins/Crashing.vst3"));
        EXPECT_TRUE (logged.contains (juce::String (extra) + " entries beyond are not loaded")) << logged;

        main.getShow().getSettings().setValue ("verticalView", true);   // a change of another setting
        main.getShow().getSettings().saveIfNeeded();
        EXPECT_EQ (savedEntries(), savedTypes + 1);
    }

    EXPECT_EQ (savedEntries(), savedTypes + 1) << "the exit keeps every entry";
}
