// The plug-ins that crashed the host, as the settings keep them: counted, dated, asked about
// once after each crash, and read back within their limits.

#include "recorder/CrashHistory.h"

#include <gtest/gtest.h>

using orvo::recorder::CrashHistory;

// Asking is tied to crashes, not to plug-ins: a crash makes shouldAsk true, markAsked turns it off
// while the count stays, and the next crash turns it on again.
TEST (CrashHistory, CountsEachCrashAndAsksOnceAfterEach)
{
    CrashHistory history;
    // juce::Time counts months from 0, so 11 is December: this is 19 Dec 2026, and one day later
    // gives the "20 Dec 2026" expected below.
    const auto first = juce::Time (2026, 11, 19, 21, 30);
    EXPECT_FALSE (history.shouldAsk ("LV2-xfade"));

    history.recordCrash ("LV2-xfade", "xfade", first);
    history.recordCrash ("LV2-xfade", "xfade", first + juce::RelativeTime::days (1));
    // Stops the test here if there is no entry, since the next line dereferences the result.
    ASSERT_NE (history.find ("LV2-xfade"), nullptr);
    EXPECT_EQ (CrashHistory::describe (*history.find ("LV2-xfade")), "crashed the host 2 times, last on 20 Dec 2026");
    EXPECT_TRUE (history.shouldAsk ("LV2-xfade"));

    history.markAsked ("LV2-xfade");
    EXPECT_FALSE (history.shouldAsk ("LV2-xfade"));

    // Through the settings and back, then another crash asks again.
    CrashHistory restored;
    restored.restoreFrom (*history.createXml());
    EXPECT_FALSE (restored.shouldAsk ("LV2-xfade"));
    EXPECT_EQ (restored.find ("LV2-xfade")->count, 2);
    EXPECT_EQ (restored.find ("LV2-xfade")->last, first + juce::RelativeTime::days (1));

    restored.recordCrash ("LV2-xfade", "xfade", first + juce::RelativeTime::days (2));
    EXPECT_TRUE (restored.shouldAsk ("LV2-xfade"));
    EXPECT_EQ (CrashHistory::describe (*restored.find ("LV2-xfade")), "crashed the host 3 times, last on 21 Dec 2026");
}

TEST (CrashHistory, ReadsCountsIntoTheirRangeAndSkipsEntriesWithoutAPlugin)
{
    // One entry below the range, one above it, one without a uid, and one that repeats uid 'a'.
    const auto xml = juce::parseXML ("<CRASHEDPLUGINS>"
                                     "<PLUGIN uid='a' name='A' count='-5'/>"
                                     "<PLUGIN uid='b' name='B' count='99999999999'/>"
                                     "<PLUGIN name='no uid' count='3'/>"
                                     "<PLUGIN uid='a' name='again' count='7'/>"
                                     "</CRASHEDPLUGINS>");
    ASSERT_NE (xml, nullptr);

    CrashHistory history;
    history.restoreFrom (*xml);
    // Only 'a' and 'b' remain: the entry without a uid and the second 'a' add nothing.
    ASSERT_EQ (history.getEntries().size(), 2);
    // The first 'a' wins: its -5 is raised to 1, and the later 7 neither replaces it nor adds to
    // it.
    EXPECT_EQ (history.find ("a")->count, 1);
    EXPECT_EQ (history.find ("a")->name, "A");
    EXPECT_EQ (history.find ("b")->count, CrashHistory::maxCount);
}
