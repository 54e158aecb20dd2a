// The known-plug-in list as the main component keeps it: its manager window, and its
// settings "pluginList" as stored and as read back.

#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using orvo::test::partsOf;

namespace
{
// Follows the known-plug-in list from the settings into the main component, through the manager
// window and back to the settings. Each test creates its config folder before the MainComponent,
// because the component takes its stored list from there. Opening the manager also takes in a
// leftover crash file. The tests pump messages before they look at windows or at what was saved.
juce::Array<juce::DialogWindow*> managerWindows()
{
    return orvo::test::dialogsNamed ("Plug-ins");
}

// Must run before the MainComponent is built. The value is written as plain text, so it can also
// be something that is not XML.
void writePluginListSetting (const orvo::test::ScopedConfigHome& config, const juce::String& value)
{
    ASSERT_TRUE (orvo::test::writeSettingsFile (config.settingsFile(), [&] (juce::PropertiesFile& file)
    {
        file.setValue ("pluginList", value);
    }));
}
} // namespace

TEST (PluginCatalogue, ManagerWindowIsRaisedNotDuplicatedAndNeverBlocksTheMainWindow)
{
    orvo::test::ScopedConfigHome config;

    {
        MainComponent main;
        // The click is posted and so arrives after the direct call below; whichever comes second
        // has to raise the window already open.
        partsOf (main).pluginsButton.triggerClick();
        main.showPluginManager();
        orvo::test::pumpMessages (50);

        const auto windows = managerWindows();
        ASSERT_EQ (windows.size(), 1);
        EXPECT_EQ (windows.getFirst(), partsOf (main).pluginManagerWindow.getComponent());
        EXPECT_FALSE (windows.getFirst()->isCurrentlyModal());
        EXPECT_FALSE (main.isCurrentlyBlockedByAnotherModalComponent());
        const auto& shown = windows.getFirst()->getContentComponent()->getChildren();
        EXPECT_TRUE (std::any_of (shown.begin(), shown.end(), [] (auto* c) { return dynamic_cast<juce::PluginListComponent*> (c) != nullptr; }));

        windows.getFirst()->userTriedToCloseWindow();
        orvo::test::pumpMessages (100);
        EXPECT_TRUE (managerWindows().isEmpty());
        EXPECT_EQ (partsOf (main).pluginManagerWindow.getComponent(), nullptr);

        // Stays open to the end of the scope, where main is destroyed with the manager still up.
        main.showPluginManager();
        orvo::test::pumpMessages (50);
        ASSERT_EQ (managerWindows().size(), 1);
    }

    EXPECT_TRUE (managerWindows().isEmpty()) << "quitting with the manager open closes it first";
}

TEST (PluginCatalogue, LeftoverCrashFileBecomesExclusionsWhenTheManagerOpens)
{
    orvo::test::ScopedConfigHome config;
    const auto crashFile = config.settingsFolder().getChildFile ("RecentlyCrashedPluginsList");

    MainComponent main;
    ASSERT_TRUE (crashFile.replaceWithText ("/plugins/Broken.vst3\n"));
    orvo::test::pumpMessages (50);
    EXPECT_TRUE (main.getShow().getKnownPluginList().getBlacklistedFiles().isEmpty()) << "not at start-up";

    // The manager's juce::PluginListComponent reads the file as it is constructed, adds its paths
    // to the blacklist and deletes it.
    main.showPluginManager();
    orvo::test::pumpMessages (100);

    EXPECT_TRUE (main.getShow().getKnownPluginList().getBlacklistedFiles().contains ("/plugins/Broken.vst3"));
    EXPECT_FALSE (crashFile.exists());

    const auto stored = main.getShow().getSettings().getXmlValue ("pluginList");
    ASSERT_NE (stored, nullptr) << "the change is saved";
    ASSERT_NE (stored->getChildByName ("BLACKLISTED"), nullptr);
    EXPECT_EQ (stored->getChildByName ("BLACKLISTED")->getStringAttribute ("id"), "/plugins/Broken.vst3");
}

TEST (PluginCatalogue, StoredListIsReadBackAndAValueThatIsNotXmlLeavesItEmpty)
{
    juce::PluginDescription verb;
    verb.name = "Verb";
    verb.pluginFormatName = "VST3";
    verb.manufacturerName = "Test Audio Works";
    verb.fileOrIdentifier = "/plugins/Verb.vst3";
    verb.uniqueId = 7;

    juce::KnownPluginList list;
    list.addType (verb);
    list.addToBlacklist ("/plugins/Broken.vst3");

    struct Case { juce::String stored; int types; int excluded; };

    // The first value comes from createXml(), so it is in the form JUCE itself reads: one type and
    // one exclusion. The second cannot be parsed and gives neither.
    for (const auto& c : { Case { list.createXml()->toString(), 1, 1 }, Case { "not XML at all", 0, 0 } })
    {
        orvo::test::ScopedConfigHome config;
        writePluginListSetting (config, c.stored);

        MainComponent main;
        EXPECT_EQ (main.getShow().getKnownPluginList().getNumTypes(), c.types) << c.stored;
        EXPECT_EQ (main.getShow().getKnownPluginList().getBlacklistedFiles().size(), c.excluded) << c.stored;
    }
}
