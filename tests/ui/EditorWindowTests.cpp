// Plug-in editor windows of the main component, with real test plug-ins in its racks.

#include "plugins/TestPlugins.h"
#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace plugins = orvo::test::plugins;

namespace
{
/** A main component with its own settings folder; plug-ins are loaded through its engine. */
class EditorWindowTest : public testing::Test
{
protected:
    RackEngine::Rack& rack (int index)      { return main->getShow().getEngine().getRackForTests (index); }

    /** Loads a test plug-in into a slot and returns its entry. */
    RackEngine::Slot& load (RackEngine::Rack& target, int slotIndex, const char* name)
    {
        // Waits for the load to finish, so the slot can be read right after it. The check below is
        // an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        const auto outcome = orvo::test::loadAndWait (main->getShow().getEngine(), target, slotIndex,
                                                 orvo::test::describeVst3 (plugins::bundle (name)));
        EXPECT_TRUE (outcome.loaded) << name << ": " << outcome.error;
        // The slot holds its entry by pointer, so this reference survives a swap of slots, but
        // must not be used once the plug-in has been removed or replaced.
        return *target.slots[(size_t) slotIndex];
    }

    // Windows are keyed by the address of the slot entry, not by rack and slot numbers. Null means
    // that the entry has no window.
    PluginWindow* windowOf (RackEngine::Slot& entry) const
    {
        const auto found = partsOf (*main).editorWindows.find (&entry);
        return found != partsOf (*main).editorWindows.end() ? found->second.get() : nullptr;
    }

    /** The window the desktop has most recently brought to the front. */
    static juce::Component* frontmostWindow()
    {
        // The desktop lists its windows from back to front, so the last one is on top.
        auto& desktop = juce::Desktop::getInstance();
        return desktop.getNumComponents() > 0 ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
    }

    // Declared in this order so that the main component goes before its settings folder.
    orvo::test::ScopedConfigHome configHome;
    std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
};
} // namespace

TEST_F (EditorWindowTest, OneWindowPerPluginAndOpeningAgainRaisesIt)
{
    auto& gain = load (rack (0), 0, plugins::gain);
    auto& pass = load (rack (0), 1, plugins::pass);

    main->openEditor (gain, rack (0).name);
    auto* gainWindow = windowOf (gain);
    ASSERT_NE (gainWindow, nullptr);
    EXPECT_TRUE (gainWindow->isVisible());
    EXPECT_TRUE (gainWindow->isOnDesktop());
    EXPECT_TRUE (gainWindow->isUsingNativeTitleBar());
    EXPECT_EQ (gainWindow->getBackgroundColour(), juce::Colour (0xffd6d9dd));
    // The escaped bytes are UTF-8, so they go through CharPointer_UTF8; juce::String expects a
    // plain char literal to be ASCII.
    EXPECT_EQ (gainWindow->getName(), juce::String (juce::CharPointer_UTF8 ("Rack 1  \xe2\x80\x94  Orvo Test Gain")));
    EXPECT_NE (gainWindow->getContentComponent(), nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (gainWindow->getContentComponent()), nullptr)
        << "a plug-in with an editor shows its own";

    // The title starts with the text passed in, not with the rack's own name: this plug-in sits in
    // rack 0 and its window still says Vocals.
    main->openEditor (pass, "Vocals");
    ASSERT_NE (windowOf (pass), nullptr);
    EXPECT_EQ (windowOf (pass)->getName(), juce::String (juce::CharPointer_UTF8 ("Vocals  \xe2\x80\x94  Orvo Test Pass")));
    EXPECT_EQ (frontmostWindow(), windowOf (pass));

    // The other window is in front by now, so finding this one on top afterwards shows that the
    // second call raised it.
    main->openEditor (gain, rack (0).name);
    EXPECT_EQ (partsOf (*main).editorWindows.size(), 2u);
    EXPECT_EQ (windowOf (gain), gainWindow) << "the same window, not a second one";
    EXPECT_EQ (frontmostWindow(), gainWindow) << "brought to the front";
}

TEST_F (EditorWindowTest, PluginWithoutEditorGetsTheGenericEditor)
{
    auto& entry = load (rack (0), 0, plugins::noEditor);
    main->openEditor (entry, rack (0).name);

    ASSERT_NE (windowOf (entry), nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (windowOf (entry)->getContentComponent()), nullptr);
}

TEST_F (EditorWindowTest, WindowFollowsItsPluginToAnotherSlot)
{
    auto& gain = load (rack (0), 0, plugins::gain);
    auto& pass = load (rack (0), 3, plugins::pass);
    main->openEditor (gain, rack (0).name);
    main->openEditor (pass, rack (0).name);
    const juce::Component::SafePointer<PluginWindow> gainWindow (windowOf (gain)), passWindow (windowOf (pass));

    {
        // Swaps the owning pointers, not the entries: gain goes from slot 0 to 3 and pass from 3
        // to 0, both at unchanged addresses, so the map from entry to window still fits. The
        // rack's lock is held while its slots change.
        const juce::ScopedLock sl (rack (0).lock);
        std::swap (rack (0).slots[0], rack (0).slots[3]);
    }

    // Slot 0 now holds the pass plug-in; replacing it closes only that plug-in's window.
    load (rack (0), 0, plugins::generator);

    EXPECT_EQ (passWindow, nullptr);
    ASSERT_NE (gainWindow, nullptr);
    EXPECT_EQ (rack (0).slots[3].get(), &gain);
    EXPECT_EQ (windowOf (gain), gainWindow.getComponent());

    main->openEditor (*rack (0).slots[3], rack (0).name);
    EXPECT_EQ (partsOf (*main).editorWindows.size(), 1u);
    EXPECT_EQ (windowOf (gain), gainWindow.getComponent());
}

TEST_F (EditorWindowTest, WindowIsClosedBeforeItsPluginIsDestroyed)
{
    main->getShow().getEngine().addRack ("Second");
    main->rebuildRackViews();

    struct Case
    {
        const char* how;
        std::function<void()> removeThePlugin;   // of rack 1, slot 2
    };

    const Case cases[] {
        { "removed by the views", [this] { main->getShow().getEngine().removePlugin (rack (1), 2); } },
        { "replaced", [this] { load (rack (1), 2, plugins::pass); } },
        { "its rack removed", [this] { main->getShow().getEngine().removeRack (1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);

        // The cases share one main component, so a case that removes rack 1 leaves it to the next
        // one to add it again.
        if (main->getShow().getEngine().getRacks().size() < 2)
            main->getShow().getEngine().addRack ("Second");

        auto& entry = load (rack (1), 2, plugins::gain);
        main->openEditor (entry, rack (1).name);
        const juce::Component::SafePointer<PluginWindow> window (windowOf (entry));
        ASSERT_NE (window, nullptr);

        // Runs once the main component's own handler has, while the entry is still whole.
        bool announced = false, windowGoneWhenAnnounced = false;
        juce::String instanceWhenAnnounced;
        const auto handler = main->getShow().getEngine().onSlotRemoved;

        // The original handler is called first, so that the flags record the state it leaves
        // behind.
        main->getShow().getEngine().onSlotRemoved = [&] (RackEngine::Slot* removed)
        {
            handler (removed);

            if (removed != &entry)
                return;

            announced = true;
            windowGoneWhenAnnounced = window == nullptr;
            // Reading the name through the instance shows that the plug-in outlives its window;
            // the copy can be compared after the plug-in has gone.
            instanceWhenAnnounced = removed->instance->getName();
        };

        // entry must not be read after this call, so the checks below use what the handler
        // recorded.
        c.removeThePlugin();
        // The wrapper refers to variables of this pass of the loop, so it has to be replaced
        // before they go; a later slot removal would otherwise call it.
        main->getShow().getEngine().onSlotRemoved = handler;

        EXPECT_TRUE (announced);
        EXPECT_TRUE (windowGoneWhenAnnounced);
        EXPECT_EQ (instanceWhenAnnounced, plugins::gain);
        EXPECT_EQ (window, nullptr);
        EXPECT_TRUE (partsOf (*main).editorWindows.empty());
    }
}

TEST_F (EditorWindowTest, CloseButtonPressedTwiceDeletesTheWindowOnce)
{
    auto& entry = load (rack (0), 0, plugins::gain);
    main->openEditor (entry, rack (0).name);
    const juce::Component::SafePointer<PluginWindow> window (windowOf (entry));
    ASSERT_NE (window, nullptr);

    // The first call only schedules the deletion, so the second reaches a live window whose close
    // is already pending. The window goes when messages are pumped.
    window->closeButtonPressed();
    window->closeButtonPressed();
    EXPECT_NE (window, nullptr) << "never deleted from inside its own button callback";

    orvo::test::pumpMessages (100);
    EXPECT_EQ (window, nullptr);
    EXPECT_TRUE (partsOf (*main).editorWindows.empty());

    // Re-opening gives a fresh window.
    main->openEditor (entry, rack (0).name);
    EXPECT_NE (windowOf (entry), nullptr);
}

TEST_F (EditorWindowTest, LateCloseStepLeavesAnotherWindowOfTheSameEntryAlone)
{
    auto& entry = load (rack (0), 0, plugins::gain);
    main->openEditor (entry, rack (0).name);
    windowOf (entry)->closeButtonPressed();

    // Before the deferred close runs, the window goes with its plug-in (as the slot-removal
    // handler would do) and a window opens for an entry at the same address.
    partsOf (*main).editorWindows.erase (&entry);
    // The new window has the same key as the old one, &entry. A deferred close that looked at the
    // key alone would delete it, so that step has to tell the two windows apart.
    main->openEditor (entry, rack (0).name);
    const juce::Component::SafePointer<PluginWindow> newWindow (windowOf (entry));

    orvo::test::pumpMessages (100);
    EXPECT_NE (newWindow, nullptr);
    EXPECT_EQ (windowOf (entry), newWindow.getComponent());
}

// A click on the main window must not hide an editor behind it: the window manager keeps a
// window that is transient for the main window above it.
TEST_F (EditorWindowTest, EditorWindowIsTransientForTheMainWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the windows need an X display (./test provides one)";

    juce::DocumentWindow mainWindow ("Orvo Rack", juce::Colours::grey, 0, true);
    mainWindow.setContentNonOwned (main.get(), true);
    auto& entry = load (rack (0), 0, plugins::gain);
    main->openEditor (entry, rack (0).name);
    ASSERT_NE (windowOf (entry), nullptr);

    const auto idOf = [] (juce::Component& window)
    {
        // Under X11 the native handle is the window's id, an integer carried in a pointer. It is
        // widened to int64 to compare with the number parsed from xprop.
        return (juce::int64) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    };

    juce::ChildProcess xprop;
    ASSERT_TRUE (xprop.start (juce::StringArray { "xprop", "-id", juce::String (idOf (*windowOf (entry))), "WM_TRANSIENT_FOR" }));
    const auto answer = xprop.readAllProcessOutput();

    // xprop prints the id in hex after a hash sign, as in "window id # 0x1e00007", so the text
    // after the last one is parsed.
    EXPECT_EQ (answer.fromLastOccurrenceOf ("#", false, false).trim().getHexValue64(), idOf (mainWindow)) << answer;

    // The editor windows go first, while the window they are transient for still exists. The main
    // component is then detached, because the fixture owns it and deletes it later.
    partsOf (*main).editorWindows.clear();
    mainWindow.clearContentComponent();
}
