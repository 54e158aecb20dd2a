// The plug-in menu of a slot: its structure for a known list, and what a choice does.

#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using orvo::test::partsOf;

namespace
{
juce::PluginDescription madeUp (const juce::String& name, const juce::String& manufacturer,
                                const juce::String& format = "VST3")
{
    static int nextId = 1;

    juce::PluginDescription description;
    description.name = name;
    description.manufacturerName = manufacturer;
    description.pluginFormatName = format;
    description.fileOrIdentifier = "/nowhere/" + manufacturer + "/" + name + "." + format.toLowerCase();
    description.uniqueId = nextId++;
    return description;
}

/** Gives each test a settings folder of its own (the host reads XDG_CONFIG_HOME). */
class PluginMenuTest : public testing::Test
{
protected:
    /** Fills the known list; it then reads in the order given (addType puts each new one first). */
    void know (std::initializer_list<juce::PluginDescription> descriptions)
    {
        for (auto it = std::rbegin (descriptions); it != std::rend (descriptions); ++it)
            main->getShow().getKnownPluginList().addType (*it);
    }

    /** The menu, one line per entry, depth shown by indentation: "[Header]", "Sub-menu >",
        "---" for a separator and "id: text" for an item, where the id of an item from the
        other plug-ins is given as "other <name>" once decoded against them. */
    static std::vector<std::string> outline (const juce::PopupMenu& menu,
                                             const MainComponent::PluginMenuChoices& choices,
                                             const std::string& indent = {})
    {
        std::vector<std::string> lines;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            const auto text = item.text.toStdString();

            if (item.isSeparator)
            {
                lines.push_back (indent + "---");
            }
            else if (item.isSectionHeader)
            {
                lines.push_back (indent + "[" + text + "]");
            }
            else if (item.subMenu != nullptr)
            {
                lines.push_back (indent + text + " >");

                for (auto& line : outline (*item.subMenu, choices, indent + "  "))
                    lines.push_back (line);
            }
            else
            {
                const auto other = juce::KnownPluginList::getIndexChosenByMenu (choices.others, item.itemID);
                const auto id = other >= 0 ? "other " + choices.others[other].name.toStdString()
                                           : std::to_string (item.itemID);
                lines.push_back (indent + id + ": " + text);
            }
        }

        return lines;
    }

    std::vector<std::string> menuOutline() const
    {
        const auto choices = main->pluginMenuChoices();
        return outline (MainComponent::buildPluginMenu (choices), choices);
    }

    /** The id of the menu item with this text, searched through the sub-menus. */
    static int menuIdOf (const MainComponent::PluginMenuChoices& choices, const juce::String& text)
    {
        const auto menu = MainComponent::buildPluginMenu (choices);

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == text)
                return it.getItem().itemID;

        return 0;
    }

    static juce::AlertWindow* findAlert()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;

        return nullptr;
    }

    // Declared in this order so that the main component goes before its settings folder.
    orvo::test::ScopedConfigHome configHome;
    std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
};

using Outline = std::vector<std::string>;
} // namespace

TEST_F (PluginMenuTest, OwnPluginsComeFirstThenOneSubMenuPerManufacturer)
{
    know ({ madeUp ("Verb", "Orvo Design"),
            madeUp ("Delay", "Acme"),
            madeUp ("Glue", "orvo labs", "LV2"),
            madeUp ("Chorus", "Acme"),
            madeUp ("Delay", "Acme", "LV2"),
            madeUp ("Comp", "Zeta"),
            madeUp ("Tone", "") });

    const auto lines = menuOutline();

    const Outline expected {
        "[ORVO DESIGN]",
        "Orvo Design >",
        "  100000: Verb  (VST3)",
        "  100001: Glue  (LV2)",
        "---",
        "Other >",
        "  other Tone: Tone",
        "Acme >",
        "  other Chorus: Chorus",
        "  other Delay: Delay (VST3)",
        "  other Delay: Delay (LV2)",
        "Zeta >",
        "  other Comp: Comp",
        "---",
        "-1: Scan / manage plug-ins...",
    };

    EXPECT_EQ (lines, expected);

    // The two plug-ins named Delay are told apart by their ids.
    const auto choices = main->pluginMenuChoices();
    const auto menu = MainComponent::buildPluginMenu (choices);
    juce::StringArray delayFormats;

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (const auto index = juce::KnownPluginList::getIndexChosenByMenu (choices.others, it.getItem().itemID);
            index >= 0 && choices.others[index].name == "Delay")
            delayFormats.add (choices.others[index].pluginFormatName);

    delayFormats.sort (false);
    EXPECT_EQ (delayFormats, juce::StringArray ({ "LV2", "VST3" }));
}

TEST_F (PluginMenuTest, WithoutOwnPluginsThereIsNoOwnSection)
{
    know ({ madeUp ("Comp", "Zeta"), madeUp ("Chorus", "Acme") });

    const Outline expected {
        "Acme >",
        "  other Chorus: Chorus",
        "Zeta >",
        "  other Comp: Comp",
        "---",
        "-1: Scan / manage plug-ins...",
    };

    EXPECT_EQ (menuOutline(), expected);
}

TEST_F (PluginMenuTest, EmptyListOffersOnlyTheScanAndItOpensThePluginManager)
{
    EXPECT_EQ (menuOutline(), Outline { "-1: No plug-ins yet: scan for plug-ins..." });

    main->pluginMenuChosen (-1, main->pluginMenuChoices(), main->getShow().getEngine().getRacks()[0]->id, 0);
    ASSERT_NE (partsOf (*main).pluginManagerWindow, nullptr);

    partsOf (*main).pluginManagerWindow->userTriedToCloseWindow();
    orvo::test::pumpMessages (100);
    EXPECT_EQ (partsOf (*main).pluginManagerWindow, nullptr);
}

TEST_F (PluginMenuTest, ChoiceForARemovedRackLoadsNothing)
{
    know ({ madeUp ("Verb", "Orvo Design"), madeUp ("Comp", "Zeta") });
    const auto choices = main->pluginMenuChoices();

    main->getShow().getEngine().addRack ({});
    const auto removedId = main->getShow().getEngine().getRacks()[1]->id;
    main->getShow().getEngine().removeRack (1);
    main->getShow().getEngine().addRack ({});
    main->rebuildRackViews();
    main->getShow().getSession().autosaveCounters() = {};

    // Both would fail to load (nothing of them exists): a load tried would show its alert.
    main->pluginMenuChosen (100000, choices, removedId, 0);
    main->pluginMenuChosen (menuIdOf (choices, "Comp"), choices, removedId, 0);
    orvo::test::pumpMessages (300);

    EXPECT_EQ (findAlert(), nullptr) << "no load was even tried";
    EXPECT_EQ (main->getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 0) << "the chains did not change";

    for (auto* rack : main->getShow().getEngine().getRacks())
        for (auto& slot : rack->slots)
            EXPECT_EQ (slot, nullptr);
}

namespace
{
/** Counts the repaints asked of the component it is attached to (which then owns it). */
struct RepaintCounter : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override                           { ++repaints; return true; }
    bool invalidate (const juce::Rectangle<int>&) override  { ++repaints; return true; }
    void releaseResources() override {}

    int repaints = 0;
};

/** Attaches a counter to every rack row and to every child of each row. */
std::vector<RepaintCounter*> countRowRepaints (RackList& list)
{
    std::vector<RepaintCounter*> counters;

    for (auto* row : list.items)
    {
        juce::Array<juce::Component*> parts { row };
        parts.addArray (row->getChildren());

        for (auto* part : parts)
        {
            counters.push_back (new RepaintCounter());
            part->setCachedComponentImage (counters.back());
        }
    }

    return counters;
}
} // namespace

TEST_F (PluginMenuTest, FailedLoadShowsTheAlertAndStillCountsAsAChainChange)
{
    // The plug-ins' formats do not exist, whichever part of the menu they were chosen from.
    know ({ madeUp ("Verb", "Orvo Design", "Ghost"), madeUp ("Comp", "Zeta", "Ghost") });
    const auto choices = main->pluginMenuChoices();

    main->getShow().getEngine().addRack ({});
    main->rebuildRackViews();
    const auto counters = countRowRepaints (partsOf (*main).rackList);

    for (const juce::String name : { "Verb", "Comp" })
    {
        SCOPED_TRACE (name);
        const auto id = name == "Verb" ? 100000 : menuIdOf (choices, name);
        ASSERT_NE (id, 0);

        for (auto* counter : counters)
            counter->repaints = 0;

        main->getShow().getSession().autosaveCounters() = {};
        main->pluginMenuChosen (id, choices, main->getShow().getEngine().getRacks()[1]->id, 0);
        ASSERT_TRUE (orvo::test::pumpUntil ([] { return findAlert() != nullptr; }, 5000));

        auto* alert = findAlert();
        EXPECT_EQ (alert->getName(), "Could not load " + name);
        EXPECT_EQ (alert->getDescription(), // its title, then its message
                   "Could not load " + name + ". No compatible plug-in format exists for this plug-in");
        EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (alert->getNumButtons(), 1);

        // Armed at 60 ticks; the 30 Hz refresh may have counted a tick or two down since.
        EXPECT_LE (main->getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 60);
        EXPECT_GE (main->getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 55);

        for (auto* counter : counters)
            EXPECT_GT (counter->repaints, 0) << "every row and every part of it is repainted";

        EXPECT_EQ (main->getShow().getEngine().getRacks()[1]->slots[0], nullptr) << "the slot is unchanged";

        alert->exitModalState (0);
        ASSERT_TRUE (orvo::test::pumpUntil ([] { return findAlert() == nullptr; }, 5000));
    }
}

// A plug-in that has taken the host down is loaded again only once the user has said so,
// and asked about once after each of its crashes.
TEST_F (PluginMenuTest, APluginThatCrashedTheHostAsksOnceBeforeItIsLoadedAgain)
{
    const auto verb = madeUp ("Verb", "Zeta", "Ghost");   // its format does not exist: a load shows its alert
    know ({ verb });
    const auto choices = main->pluginMenuChoices();
    main->getShow().getEngine().addRack ({});
    const auto rackId = main->getShow().getEngine().getRacks()[1]->id;
    main->getShow().getCrashHistory().recordCrash (verb.createIdentifierString(), "Verb", juce::Time (2026, 11, 20, 21, 0));

    const auto choose = [&] { main->pluginMenuChosen (menuIdOf (choices, "Verb"), choices, rackId, 0); };
    const auto alertShown = [] { return orvo::test::pumpUntil ([] { return findAlert() != nullptr; }, 5000) ? findAlert()->getName() : juce::String(); };
    const auto answer = [] (int button)
    {
        const auto name = findAlert()->getName();
        findAlert()->exitModalState (button);
        return orvo::test::pumpUntil ([name] { return findAlert() == nullptr || findAlert()->getName() != name; }, 5000);
    };

    choose();
    ASSERT_EQ (alertShown(), "Load Verb?");
    EXPECT_TRUE (findAlert()->getDescription().contains ("\"Verb\" crashed the host 1 time, last on 20 Dec 2026.")) << findAlert()->getDescription();
    ASSERT_TRUE (answer (0));
    orvo::test::pumpMessages (200);
    EXPECT_EQ (findAlert(), nullptr) << "cancelled: nothing loaded";

    choose();
    ASSERT_EQ (alertShown(), "Load Verb?") << "not answered with Load: asked again";
    ASSERT_TRUE (answer (1));
    EXPECT_EQ (alertShown(), "Could not load Verb") << "the load was tried";
    ASSERT_TRUE (answer (0));

    choose();
    EXPECT_EQ (alertShown(), "Could not load Verb") << "asked once";
    ASSERT_TRUE (answer (0));
    EXPECT_TRUE (main->getShow().getSettings().getValue ("crashedPlugins").contains ("asked=\"1\""));
}
