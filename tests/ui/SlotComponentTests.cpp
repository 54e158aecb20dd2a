// The slot component: its looks, its click zones, its menu and drag and drop.

#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace
{
// Ids the tests look up in the slot's menu and pass to slotMenuChosen. They count from 1, since 0
// is the id that separators carry.
enum MenuItem { openEditorItem = 1, bypassItem, replaceItem, moveLeftItem, moveRightItem, removeItem };

class SlotComponentTest : public testing::Test
{
protected:
    // Rack and slot are looked up again on each call, so a test that rebuilds the rack views or
    // moves entries does not work on a stale reference.
    RackEngine::Rack& rack()                { return main.getShow().getEngine().getRackForTests (0); }
    SlotComponent& slot (int index)         { return *partsOf (main).rackList.items[0]->slots[index]; }
    // Null for an empty slot. The rack owns the entry: the pointer follows it through moves and
    // swaps, and dangles once the plug-in is removed.
    RackEngine::Slot* entry (int index)     { return rack().slots[(size_t) index].get(); }

    /** Puts a test plug-in into a slot as a plug-in load would; returns its entry. */
    RackEngine::Slot* install (int index, const juce::String& name = "Verb", const juce::String& maker = "Maker",
                               int latencySamples = 0)
    {
        auto processor = std::make_unique<orvo::test::TestProcessor>();
        processor->setLatencySamples (latencySamples);

        // Just name and maker are filled in, so plug-ins installed by one test are told apart by
        // their names.
        juce::PluginDescription description;
        description.name = name;
        description.manufacturerName = maker;
        main.getShow().getEngine().installPlugin (rack(), index, std::move (processor), description);
        return entry (index);
    }

    /** A component drawn alone at a given size, for the looks. */
    juce::Image snapshot (int index, int width, int height)
    {
        // A separate component on the same rack entry, never added to a parent, so its size can be
        // chosen without laying out the window.
        SlotComponent component (slot (index).host, rack(), index);
        component.setSize (width, height);
        return component.createComponentSnapshot (component.getLocalBounds());
    }

    // Source component and position stay empty: the description alone says which slot is dragged.
    static juce::DragAndDropTarget::SourceDetails drag (const juce::String& description)
    {
        return { description, nullptr, {} };
    }

    // Declared before the main component, so it is set up before that one is constructed and goes
    // after it is destroyed.
    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
};

bool isGreenish (juce::Colour colour)
{
    // The margin of 30 rules out greys and white, whose channels are equal: (200, 200, 200) fails
    // because 200 is not above 230, while (80, 200, 90) passes.
    return colour.getGreen() > colour.getRed() + 30 && colour.getGreen() > colour.getBlue() + 30;
}

bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, bool (*test) (juce::Colour))
{
    // Right and bottom edges are exclusive, so an area at x 50 with width 25 covers columns 50 to
    // 74. An empty area gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;

    return false;
}
} // namespace

//==============================================================================
TEST (SlotComponentTexts, StatusAndDragDescription)
{
    // 64 samples at 48000 Hz last 1.333 ms, shown with one decimal. No latency drops the decimal,
    // and a bypass hides the latency altogether.
    EXPECT_EQ (SlotComponent::statusText (false, 64, 48000.0), "1.3 ms");
    EXPECT_EQ (SlotComponent::statusText (false, 0, 48000.0), "0 ms");
    EXPECT_EQ (SlotComponent::statusText (true, 64, 48000.0), "BYPASS");
    EXPECT_EQ (SlotComponent::dragDescription (12, 3), "slot:12:3");
}

//==============================================================================
TEST_F (SlotComponentTest, TallFromSeventySixPixelsCompactBelow)
{
    install (0);

    // Tall: a dark header band across the top. Compact: a dark band down the left side.
    const auto tall = snapshot (0, 150, 76);
    // Each point separates the two looks: (75, 12) lies in the tall header but right of the
    // compact band, and (12, 45) lies below the header but inside the band. Heights 76 and 75 then
    // pin the exact switch.
    EXPECT_LT (tall.getPixelAt (75, 12).getBrightness(), 0.3f);
    EXPECT_GT (tall.getPixelAt (12, 45).getBrightness(), 0.8f);

    const auto compact = snapshot (0, 150, 75);
    EXPECT_GT (compact.getPixelAt (75, 12).getBrightness(), 0.8f);
    EXPECT_LT (compact.getPixelAt (12, 45).getBrightness(), 0.3f);
}

TEST_F (SlotComponentTest, CompactShowsMakerAndStatusFromFortyFourPixels)
{
    // The two-letter name ends left of the maker area, so dark pixels found there cannot come from
    // the name.
    install (0, "AB", "ZZ Maker");

    // Right of the short name: the maker, in dark ink, and the green "0 ms" at the right.
    const juce::Rectangle<int> makerArea (50, 24, 25, 12), statusArea (110, 24, 36, 16);
    const auto isInk = [] (juce::Colour c) { return c.getBrightness() < 0.6f; };

    const auto twoLines = snapshot (0, 150, 44);
    EXPECT_TRUE (anyPixel (twoLines, makerArea, isInk));
    EXPECT_TRUE (anyPixel (twoLines, statusArea, isGreenish));

    const auto nameOnly = snapshot (0, 150, 43);
    EXPECT_FALSE (anyPixel (nameOnly, makerArea, isInk));
    // A wider area than statusArea, to show that the status is gone and not merely moved. It
    // leaves out the left edge, where the compact look has its dark band.
    EXPECT_FALSE (anyPixel (nameOnly, { 26, 4, 120, 35 }, isGreenish));
}

//==============================================================================
TEST_F (SlotComponentTest, LightZoneTogglesBypassElsewhereOpensTheEditor)
{
    auto* filled = install (2);

    struct Case { float x, y; bool togglesBypass; };

    // The zone's corners are in; just right of it and just below it are out.
    const auto zone = orvo::layout::slot::bypassClickZone;

    // The right and bottom edges do not belong to the zone: half a pixel inside them still
    // toggles, a point exactly on either one opens the editor.
    for (const auto& c : { Case { zone.getX(), zone.getY(), true }, Case { zone.getRight() - 0.5f, zone.getBottom() - 0.5f, true },
                           Case { zone.getRight(), 10.0f, false }, Case { 10.0f, zone.getBottom(), false } })
    {
        // The cases share one plug-in and one main component, so bypass, autosave counters and
        // windows are reset before each click. Otherwise a toggle or window from the case before
        // would be counted again.
        filled->bypass = false;
        main.getShow().getSession().autosaveCounters() = {};
        partsOf (main).editorWindows.clear();

        orvo::test::click (slot (2), { c.x, c.y });

        EXPECT_EQ (filled->bypass.load(), c.togglesBypass) << c.x << ", " << c.y;
        // A chain change sets the countdown to 60 ticks. Opening an editor changes nothing worth
        // saving, so it stays at the 0 set above.
        EXPECT_EQ (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), c.togglesBypass ? 60 : 0) << "a bypass is a chain change";
        EXPECT_EQ (partsOf (main).editorWindows.count (filled), c.togglesBypass ? 0u : 1u) << c.x << ", " << c.y;
    }

    partsOf (main).editorWindows.clear();
}

TEST_F (SlotComponentTest, DragStartsInTheWindowAndItsReleaseIsNoClick)
{
    auto* filled = install (0);
    // Through a real window: a drag starts only from a mouse that really is dragging.
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight, true);
    auto& component = slot (0);
    // The window takes mouse positions in its own coordinates, so the point inside the slot is
    // converted first.
    const auto down = window.getLocalPoint (&component, juce::Point<float> (40.0f, 40.0f));

    window.mouse (down, true);
    window.mouse (down.translated (10.0f, 0.0f), true);
    EXPECT_TRUE (component.dragging);
    EXPECT_TRUE (main.isDragAndDropActive()) << "the slot finds the window's drag container";
    EXPECT_EQ (main.getCurrentDragDescription().toString(), SlotComponent::dragDescription (rack().id, 0));
    // The release comes back to where the press was, over the same slot. Taken as a click it would
    // open the editor or toggle the bypass, and the checks below rule out both.
    window.mouse (down, false);

    EXPECT_FALSE (component.dragging);
    EXPECT_TRUE (partsOf (main).editorWindows.empty());
    EXPECT_EQ (entry (0), filled);
    EXPECT_FALSE (filled->bypass.load());
}

//==============================================================================
TEST_F (SlotComponentTest, MenuOffersOnlyTheMovesThatExist)
{
    // The two ends of the chain: slot 0 has nothing to its left and slot 7 nothing to its right.
    // The bypass on the first one alone tests the tick both ways.
    install (0)->bypass = true;
    install (7);

    struct Case { int slotIndex; bool left, right, bypassTicked; };

    for (const auto& c : { Case { 0, false, true, true }, Case { 7, true, false, false } })
    {
        const auto menu = slot (c.slotIndex).createSlotMenu();
        std::map<int, std::pair<bool, bool>> items;   // id -> enabled, ticked

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items[it.getItem().itemID] = { it.getItem().isEnabled, it.getItem().isTicked };

        // Separators share the key 0, hence one entry for all of them. The size is checked before
        // the lookups below, because operator[] would add a missing id as disabled and unticked.
        EXPECT_EQ (items.size(), 7u) << "six items and the separators' id 0";
        EXPECT_EQ (items[moveLeftItem].first, c.left) << c.slotIndex;
        EXPECT_EQ (items[moveRightItem].first, c.right) << c.slotIndex;
        EXPECT_EQ (items[bypassItem].second, c.bypassTicked) << c.slotIndex;
        EXPECT_TRUE (items[openEditorItem].first && items[replaceItem].first && items[removeItem].first);
    }
}

TEST_F (SlotComponentTest, MenuMovesAndRemovesUnderTheLock)
{
    auto* moved = install (3);
    auto* neighbour = install (2);

    // The place to the left is taken, so the move swaps the two entries. Slot components stay with
    // their positions, which is why the next choices for the moved plug-in go to slot 2.
    slot (3).slotMenuChosen (moveLeftItem);
    EXPECT_EQ (entry (2), moved);
    EXPECT_EQ (entry (3), neighbour);

    slot (2).slotMenuChosen (bypassItem);
    EXPECT_TRUE (moved->bypass.load());

    // Removing closes the plug-in's editor before the plug-in goes.
    main.openEditor (*moved, rack().name);
    ASSERT_EQ (partsOf (main).editorWindows.count (moved), 1u);
    // The entry behind "moved" is gone after this, so the checks that follow look at the slot and
    // the window map and do not use the pointer.
    slot (2).slotMenuChosen (removeItem);
    EXPECT_EQ (entry (2), nullptr);
    EXPECT_TRUE (partsOf (main).editorWindows.empty());

    // A choice arriving after the slot emptied does nothing.
    main.getShow().getSession().autosaveCounters() = {};
    // If the choice were carried out on the empty slot, it would pull the neighbour from 3 to 2
    // and start the autosave countdown.
    slot (2).slotMenuChosen (moveRightItem);
    EXPECT_EQ (entry (3), neighbour);
    EXPECT_EQ (main.getShow().getSession().autosaveCounters().ticksUntilChangeSave(), 0);
}

//==============================================================================
TEST_F (SlotComponentTest, AcceptsDragsFromItsOwnRackOnly)
{
    // Eleven more racks bring the last id to 12, whose descriptions begin with the same characters
    // as those of rack 1. "slot:12:3" is thus refused only if the whole id is compared.
    for (int i = 0; i < 11; ++i)
        main.getShow().getEngine().addRack ({});

    main.rebuildRackViews();
    ASSERT_EQ (rack().id, 1);
    ASSERT_EQ (main.getShow().getEngine().getRacks().getLast()->id, 12);

    // "slot:1:0" is slot 0's own description: it is accepted as a drag, and a drop onto itself
    // then changes nothing.
    const std::pair<const char*, bool> cases[] = { { "slot:1:3", true }, { "slot:1:0", true }, { "slot:12:3", false },
                                                   { "slot:2:0", false }, { "plugin", false } };

    for (const auto& [description, accepted] : cases)
        EXPECT_EQ (slot (0).isInterestedInDragSource (drag (description)), accepted) << description;
}

TEST_F (SlotComponentTest, DropSwapsEntriesAndEditorWindowsFollow)
{
    auto* first = install (0, "First");
    auto* second = install (3, "Second");
    main.openEditor (*first, rack().name);
    // Kept to compare later: windows are keyed by the entry's address, which a swap leaves
    // unchanged, so the same window must still be found under it.
    auto* window = partsOf (main).editorWindows.at (first).get();

    const auto from = [this] (int index) { return drag (SlotComponent::dragDescription (rack().id, index)); };

    slot (3).itemDragEnter (from (0));
    EXPECT_TRUE (slot (3).dragOver);
    slot (3).itemDropped (from (0));

    EXPECT_FALSE (slot (3).dragOver);
    EXPECT_EQ (entry (3), first);
    EXPECT_EQ (entry (0), second);
    EXPECT_EQ (partsOf (main).editorWindows.at (first).get(), window) << "the window travels with its plug-in";
    EXPECT_TRUE (window->isVisible());

    // Onto an empty place: a move. Onto itself, or from outside 0 to 7: nothing.
    slot (5).itemDropped (from (3));
    EXPECT_EQ (entry (5), first);
    EXPECT_EQ (entry (3), nullptr);

    slot (5).itemDropped (from (5));
    // Well formed and from the right rack, so the slot index 9 is the only reason to ignore it.
    slot (5).itemDropped (drag ("slot:1:9"));
    EXPECT_EQ (entry (5), first);
    EXPECT_EQ (entry (0), second);

    partsOf (main).editorWindows.clear();
}

//==============================================================================
// A plug-in of the session that could not be created stays in its slot as "not loaded",
// with its menu on any click: it has no editor to open and no light to toggle.
TEST_F (SlotComponentTest, APluginNotLoadedShowsItsNameAndGivesItsMenuOnAnyClick)
{
    // Built by hand, with a name and a saved tree but no processor, and put straight into the
    // rack, since install would give it a working plug-in.
    auto missing = std::make_unique<RackEngine::Slot>();
    missing->description.name = "Lost Verb";
    missing->savedSlot = juce::ValueTree ("SLOT");
    auto* kept = missing.get();
    rack().slots[1] = std::move (missing);
    ASSERT_TRUE (kept->isMissing());

    EXPECT_EQ (SlotComponent::missingText ("Lost Verb"), "not loaded: Lost Verb");

    // Drawn alone, the component is transparent wherever it paints nothing.
    const auto isInk = [] (juce::Colour c) { return c.getAlpha() > 0x80 && c.getBrightness() < 0.4f; };
    const auto isAmber = [] (juce::Colour c) { return c.getAlpha() > 0x80 && c.getRed() > c.getBlue() + 60; };

    for (const auto height : { 120, 44 })
    {
        SCOPED_TRACE (height);
        const juce::Rectangle<int> textArea (40, height >= orvo::layout::slot::tallHeight ? 8 : 10, 60, 20);
        const auto notLoaded = snapshot (1, 150, height);
        // An empty slot drawn at the same size is the control: ink in the text area must come from
        // the missing plug-in's text, not from the slot's own drawing.
        const auto empty = snapshot (2, 150, height);
        EXPECT_TRUE (anyPixel (notLoaded, textArea, isInk));
        EXPECT_FALSE (anyPixel (empty, textArea, isInk));
        EXPECT_TRUE (anyPixel (notLoaded, { 0, 0, 150, 4 }, isAmber)) << "its outline";
    }

    // One point away from the light and one at its centre, where a loaded plug-in would react
    // differently.
    for (const auto& position : { juce::Point<float> (40.0f, 40.0f), orvo::layout::slot::bypassLight.getCentre() })
    {
        orvo::test::click (slot (1), position);
        // Returns true only if a menu was open, so it proves the click showed one and also closes
        // it before the next round.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the slot menu";
        EXPECT_TRUE (partsOf (main).editorWindows.empty());
        EXPECT_FALSE (kept->bypass.load());
    }

    std::map<int, bool> enabled;
    const auto menu = slot (1).createSlotMenu();    // the iterator only refers to it

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        enabled[it.getItem().itemID] = it.getItem().isEnabled;

    EXPECT_FALSE (enabled[openEditorItem]);
    EXPECT_TRUE (enabled[replaceItem] && enabled[removeItem] && enabled[moveLeftItem]);

    // The item is disabled in the menu, but its id can still be passed in directly, and must open
    // nothing then either.
    slot (1).slotMenuChosen (openEditorItem);
    EXPECT_TRUE (partsOf (main).editorWindows.empty());

    slot (1).slotMenuChosen (moveRightItem);
    EXPECT_EQ (entry (2), kept) << "it moves like any plug-in";
    slot (2).slotMenuChosen (removeItem);
    EXPECT_EQ (entry (2), nullptr) << "removing drops it";
}

TEST_F (SlotComponentTest, MenuOfAPluginThatCrashedTheHostSaysHowOftenAndWhenLast)
{
    auto* crashed = install (0, "xfade");
    install (1, "Delay");
    // juce::Time counts months from 0, so 11 is December, as the expected text below shows. The
    // crash is recorded under the plug-in's identifier, so "Delay" in the next slot gets no
    // header.
    main.getShow().getCrashHistory().recordCrash (crashed->description.createIdentifierString(), "xfade", juce::Time (2026, 11, 20, 21, 0));

    const auto headers = [this] (int index)
    {
        juce::StringArray texts;
        const auto menu = slot (index).createSlotMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isSectionHeader)
                texts.add (it.getItem().text);

        return texts;
    };

    EXPECT_EQ (headers (0), juce::StringArray { "xfade crashed the host 1 time, last on 20 Dec 2026" });
    EXPECT_TRUE (headers (1).isEmpty());
}

// The bypass the user switches off is no longer held against the scenes.
TEST_F (SlotComponentTest, SwitchingOnAHeldPluginEndsTheHold)
{
    auto* held = install (0);
    held->bypass = true;
    // Both flags are set by hand to stand for a held plug-in. The menu item toggles, so choosing
    // it here switches the bypass off, and that must clear the hold as well.
    held->bypassHeld = true;

    slot (0).slotMenuChosen (bypassItem);
    EXPECT_FALSE (held->bypass.load());
    EXPECT_FALSE (held->bypassHeld);
}
