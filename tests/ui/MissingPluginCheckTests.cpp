// A session opened with an empty plug-in catalogue: its plug-ins are checked at once in the
// scanner child (this runner, started as one) and load with their saved states; one that
// crashes its scan is excluded, one whose file is gone stays as it was saved.

#include "scan/MissingPluginCheck.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScanFixtures.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using namespace orvo::test;
using orvo::scan::MissingPluginCheck;

namespace
{
// Opens saved sessions while the plug-in catalogue is empty and compares the status notices, the
// slots and the session written back. openAndCheck() is the path the two window tests share: it
// writes the session, opens it, keeps the notice shown at once and, when the check ends, the
// outcome. The instances may come after that outcome, so the tests pump messages again before they
// read a slot. A last test checks the wording of the notices on its own, without a window.
const juce::String delayUri { "http://drobilla.net/plugins/mda/Delay" };
// Differs from the default of 0.5, so reading it back shows that the saved state was applied.
constexpr float savedDelayValue = 0.25f;
constexpr int checkTimeoutMs = 60000;
const juce::String ellipsis { juce::CharPointer_UTF8 ("\xe2\x80\xa6") };

/** The mda Delay as the framework's LV2 host describes it, and its default state (the
    values of its ports) with "l_delay", its first parameter, at savedDelayValue. */
struct Delay
{
    // Stops early in two ways the test tells apart: with no plug-in found both fields stay empty,
    // and with an unexpected state text only description is filled.
    Delay()
    {
        juce::LV2PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, delayUri);

        if (found.isEmpty())
            return;

        description = *found[0];
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        juce::MemoryBlock block;
        instance->getStateInformation (block);

        // The parameter's symbol is part of the match, so other ports that also stand at 0.5 would
        // keep their value.
        const juce::String defaultValue ("\"l_delay\" ;\n\t\tpset:value 0.5\n");
        const auto text = block.toString();

        if (! text.contains (defaultValue))
            return;

        const auto saved = text.replace (defaultValue, defaultValue.replace ("0.5", juce::String (savedDelayValue)));
        // The byte count leaves out the terminating null. This is JUCE's own base64 form, which
        // MemoryBlock::fromBase64Encoding() reads back.
        state = juce::MemoryBlock (saved.toRawUTF8(), saved.getNumBytesAsUTF8()).toBase64Encoding();
    }

    juce::PluginDescription description;
    juce::String state;     // empty when the default state is not as expected
};

/** A description of the gain plug-in's kind, with another name and file. */
juce::PluginDescription describedAs (const juce::String& name, const juce::File& file)
{
    auto description = gainPlugin();
    description.name = name;
    description.descriptiveName = name;
    description.fileOrIdentifier = file.getFullPathName();
    return description;
}

class MissingPluginCheckTest : public testing::Test
{
protected:
    /** Opens the session's file in the main component and waits for the check's outcome. */
    void openAndCheck (const juce::ValueTree& session)
    {
        const auto file = config.getFolder().getChildFile ("Show.orvorack");
        ASSERT_TRUE (writeSession (session, file));
        ASSERT_TRUE (main.getShow().getKnownPluginList().getTypes().isEmpty());

        main.openSessionFile (file);
        // Read before any message is pumped, so the notice must be set during openSessionFile()
        // itself.
        checkingNotice = partsOf (main).statusText;
        ASSERT_TRUE (pumpUntil ([&] { return ! partsOf (main).statusText.startsWith ("Checking"); }, checkTimeoutMs))
            << partsOf (main).statusText;
        outcomeNotice = partsOf (main).statusText;
    }

    // The slot stays owned by the engine; null means an empty place in the first rack.
    RackEngine::Slot* slot (int index) const
    {
        return main.getShow().getEngine().getRacks()[0]->slots[(size_t) index].get();
    }

    bool loaded (int index) const
    {
        return slot (index) != nullptr && slot (index)->instance != nullptr;
    }

    // Declared before main, so it is destroyed after it and the settings folder outlives the
    // component.
    ScopedConfigHome config;
    MainComponent main;
    juce::String checkingNotice, outcomeNotice;
};
} // namespace

TEST_F (MissingPluginCheckTest, PluginsTheCatalogueLacksAreFoundAndLoadWithTheirSavedStates)
{
    const Delay delay;

    if (delay.description.name.isEmpty())
        GTEST_SKIP() << "mda-lv2 is not installed (./test installs it)";

    ASSERT_TRUE (delay.state.isNotEmpty()) << "the default state holds \"l_delay\" at 0.5";

    auto vox = rackTree (1, "Vox");
    // Two of the three slots hold the same type with different gains, which shows that each gets
    // its own state and that types, not slots, are counted.
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.5f)), nullptr);
    vox.appendChild (slotTree (delay.description, 1, delay.state, true), nullptr);
    vox.appendChild (slotTree (gainPlugin(), 2, gainStateText (0.75f)), nullptr);   // the same type again
    openAndCheck (sessionOf ({ vox }));

    EXPECT_EQ (checkingNotice, "Checking 2 plug-ins of the session" + ellipsis) << "each type once";
    EXPECT_EQ (outcomeNotice, "Found 2 plug-ins of the session");
    ASSERT_TRUE (pumpUntil ([&] { return loaded (0) && loaded (1) && loaded (2); })) << "they load once listed";

    EXPECT_FLOAT_EQ (gainOf (*slot (0)->instance), 0.5f);
    EXPECT_FLOAT_EQ (gainOf (*slot (2)->instance), 0.75f);
    // An unapplied state would leave 0.5 here, far outside the tolerance.
    EXPECT_NEAR (slot (1)->instance->getParameters()[0]->getValue(), savedDelayValue, 1.0e-3f);
    EXPECT_TRUE (slot (1)->bypass.load()) << "saved bypassed";
    EXPECT_EQ (main.getShow().getKnownPluginList().getNumTypes(), 2);
    EXPECT_EQ (numAlerts(), 0) << "nothing to report but the status line";
}

TEST_F (MissingPluginCheckTest, AScanThatCrashesIsExcludedAndAFileThatIsGoneStaysAsSaved)
{
    const auto crasher = describedAs (plugins::crashOnScan, plugins::bundle (plugins::crashOnScan));
    const auto ghost = describedAs ("Ghost", juce::File ("/nonexistent/Ghost.vst3"));
    const auto crasherSlot = slotTree (crasher, 1, gainStateText (0.5f));
    const auto ghostSlot = slotTree (ghost, 2, gainStateText (0.5f), true);

    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.5f)), nullptr);
    vox.appendChild (crasherSlot, nullptr);
    vox.appendChild (ghostSlot, nullptr);
    openAndCheck (sessionOf ({ vox }));

    EXPECT_EQ (checkingNotice, "Checking 2 plug-ins of the session" + ellipsis)
        << "the file that is gone is not scanned";
    // Of three types, two have a file to scan. The gain plug-in is found; the crasher and the
    // ghost make up the 2 not found, so the outcome counts one more than was checked.
    EXPECT_EQ (outcomeNotice, "Found 1 plug-in of the session, 2 could not be found");
    ASSERT_TRUE (pumpUntil ([&] { return loaded (0); }));
    EXPECT_FLOAT_EQ (gainOf (*slot (0)->instance), 0.5f);

    EXPECT_TRUE (main.getShow().getKnownPluginList().getBlacklistedFiles().contains (crasher.fileOrIdentifier))
        << "excluded as the plug-in manager's scan excludes it";
    // A blacklisted file is passed over by later scans, so a file that is merely gone must not be
    // listed there.
    EXPECT_FALSE (main.getShow().getKnownPluginList().getBlacklistedFiles().contains (ghost.fileOrIdentifier));
    EXPECT_TRUE (pumpUntil ([&] { return scannerChildren().isEmpty(); })) << "the child is ended after the check";

    const auto saved = main.getShow().getEngine().getSession().getChildWithName ("RACK");
    ASSERT_TRUE (slot (1) != nullptr && slot (1)->isMissing());
    ASSERT_TRUE (slot (2) != nullptr && slot (2)->isMissing());
    // The session was read from the file, so this compares the engine's output with the tree the
    // test built, not a tree with itself.
    EXPECT_TRUE (saved.getChild (1).isEquivalentTo (crasherSlot)) << "written back as it was read";
    EXPECT_TRUE (saved.getChild (2).isEquivalentTo (ghostSlot)) << "written back as it was read";
}

TEST (MissingPluginCheckNotices, SayHowManyWereFound)
{
    // The first count is what was found, the second what was not. A zero count drops its half of
    // the sentence, and 1 takes the singular.
    const struct
    {
        MissingPluginCheck::Outcome outcome;
        const char* notice;
    } cases[] {
        { { 3, 0 }, "Found 3 plug-ins of the session" },
        { { 1, 0 }, "Found 1 plug-in of the session" },
        { { 0, 1 }, "1 plug-in of the session could not be found" },
        { { 0, 2 }, "2 plug-ins of the session could not be found" },
        { { 2, 1 }, "Found 2 plug-ins of the session, 1 could not be found" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MissingPluginCheck::outcomeNotice (c.outcome), c.notice);

    EXPECT_EQ (MissingPluginCheck::checkingNotice (1), "Checking 1 plug-in of the session" + ellipsis);
}
