// The periodic refresh on a real main component, with its clocks and the timecode reader's
// published fields set by the test: the timecode screen's texts, the chase, and the status
// line's notice. Each tick is run by the test, never waited for.

#include "support/MainComponentAccess.h"
#include "support/ScopedConfigHome.h"
#include "support/ShowFixtures.h"
#include "support/TemporaryFolder.h"
#include "show/TimecodeSource.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace
{
using Source = orvo::timecode::Reader::Source;

/** A scene recalled, and the time the timecode screen showed at that tick. */
struct Recall
{
    // Counts from zero, as onRecall passes it; PrintTo and the NEXT text count from one.
    int index;
    juce::String shownTime;
    bool operator== (const Recall& other) const   { return index == other.index && shownTime == other.shownTime; }
};

// GoogleTest finds this by its name in the namespace of Recall and uses it when a comparison of
// recall lists fails. A recall { 1, "00:00:20:00" } prints as "scene 2 at 00:00:20:00".
void PrintTo (const Recall& recall, std::ostream* out)
{
    *out << "scene " << recall.index + 1 << " at " << recall.shownTime;
}

class MainComponentRefresh : public testing::Test
{
protected:
    // Both clocks return the same member at the time of the call, so moving `clock` ages the last
    // timecode frame and the notice together.
    MainComponentRefresh()
    {
        partsOf (main).timecodeClockMs = [this] { return clock; };
        partsOf (main).noticeClockMs = [this] { return clock; };

        // The text is read while the recall runs, so a recall by the chase carries the time of its
        // own tick, and one made by hand between ticks carries the time of the tick before.
        sceneEvents.onRecall = [this] (int index) { recalls.push_back ({ index, partsOf (main).tcText }); };
    }

    /** Stores scenes with these times ("" for none). */
    void storeScenes (std::initializer_list<const char*> times)
    {
        for (auto* time : times)
        {
            main.getShow().getScenes().storeNewScene();
            main.setSceneTc (main.getShow().getScenes().sceneCount() - 1, time);
        }

        // Leaves no scene current, so that getCurrentScene() gives -1 until something is recalled
        // and the tests see recalls of their own making.
        main.getShow().getScenes().sessionReplaced();
    }

    // Writes to the reader directly, past the source box and the settings. The channel counts from
    // zero: 2 is shown as "LTC IN 3".
    void setSource (int source, int ltcChannel = 0)
    {
        main.getShow().getEngine().getTimecodeReader().source = source;
        main.getShow().getEngine().getTimecodeReader().ltcChannel = ltcChannel;
    }

    /** The reader publishes a frame now, as LTC or MTC would. */
    void publish (const char* text, int rate = orvo::timecode::fps25)
    {
        orvo::timecode::Time time;
        // A failed ASSERT returns from this helper alone; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE (orvo::timecode::parse (text, time)) << text;

        auto& reader = main.getShow().getEngine().getTimecodeReader();
        reader.time = orvo::timecode::pack (time);
        reader.rate = rate;
        // Stamped with the test's clock, so the frame's age is 0 until the test moves `clock` on.
        reader.lastFrameMs = (int) clock;
        ++reader.frameCount;
    }

    /** Plays 25 fps timecode frame by frame, one refresh tick per frame, up to and including `to`. */
    void play (const char* from, const char* to)
    {
        // `to` must not lie before `from`, since the loop only steps forwards and stops at an
        // exact match. From 00:00:05:00 to 00:00:05:01 it plays two frames and moves the clock by
        // 80 ms.
        orvo::timecode::Time t, end;
        ASSERT_TRUE (orvo::timecode::parse (from, t) && orvo::timecode::parse (to, end));

        for (;; t = orvo::timecode::advance (t, 1, orvo::timecode::fps25))
        {
            // One frame at 25 fps lasts 1000 / 25 = 40 ms. The clock moves before the frame is
            // published, so every tick sees a frame of age 0 and the signal counts as running.
            clock += 40;
            publish (orvo::timecode::toString (t).c_str());
            main.refreshTick();

            // Tested after the tick, so `to` itself is played, and equal ends play one frame.
            if (orvo::timecode::toString (t) == orvo::timecode::toString (end))
                break;
        }
    }

    // The order of these members matters: the settings folder must be in place before the main
    // component is built and must outlast it, and sceneEvents needs the scenes of a finished main
    // component.
    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
    orvo::test::SceneEvents sceneEvents { main.getShow().getScenes() };
    // Starts far above the 3000 ms limit for a lost signal, so a frame stamp of 0 counts as long
    // past.
    juce::uint32 clock = 1000000;
    std::vector<Recall> recalls;
};

} // namespace

TEST_F (MainComponentRefresh, TimecodeScreenShowsSourceStateAndTimeByTheAgeOfTheLastFrame)
{
    struct Case { int source, ltcChannel, rate; bool published; juce::uint32 ageMs; const char* time; const char* status; };

    // A frame younger than 250 ms shows its rate, one from 250 to 2999 ms shows STOPPED with the
    // time kept, and from 3000 ms on the time gives way to dashes. The first row publishes a frame
    // and still expects dashes, because the source is off.
    for (const auto& c : { Case { Source::sourceOff, 0, 1, true, 0, "--:--:--:--", "TC OFF" },
                           Case { Source::sourceMtc, 0, 1, false, 0, "--:--:--:--", "MTC   NO SIGNAL" },
                           Case { Source::sourceLtc, 2, 1, true, 0, "10:00:00:12", "LTC IN 3   25 fps" },
                           Case { Source::sourceLtc, 2, 1, true, 249, "10:00:00:12", "LTC IN 3   25 fps" },
                           Case { Source::sourceLtc, 2, 1, true, 250, "10:00:00:12", "LTC IN 3   STOPPED" },
                           Case { Source::sourceLtc, 2, 1, true, 2999, "10:00:00:12", "LTC IN 3   STOPPED" },
                           Case { Source::sourceLtc, 2, 1, true, 3000, "--:--:--:--", "LTC IN 3   NO SIGNAL" },
                           Case { Source::sourceMtc, 0, 0, true, 0, "10:00:00:12", "MTC   24 fps" },
                           Case { Source::sourceMtc, 0, 2, true, 0, "10:00:00:12", "MTC   29.97 DF" },
                           Case { Source::sourceMtc, 0, 3, true, 0, "10:00:00:12", "MTC   30 fps" } })
    {
        auto& reader = main.getShow().getEngine().getTimecodeReader();
        // The reader is shared by all rows, so the frame of the row before is wiped; otherwise the
        // unpublished row could show it.
        reader.frameCount = 0;
        reader.lastFrameMs = 0;
        setSource (c.source, c.ltcChannel);

        if (c.published)
            publish ("10:00:00:12", c.rate);

        // Moved after publishing, so that the frame is exactly ageMs old at the tick. The clock is
        // not set back, as the next frame takes a new stamp.
        clock += c.ageMs;
        main.refreshTick();

        EXPECT_EQ (partsOf (main).tcText, c.time) << c.status << " after " << c.ageMs << " ms";
        EXPECT_EQ (partsOf (main).tcStatus, c.status) << c.ageMs << " ms";
    }
}

TEST_F (MainComponentRefresh, ChaseRecallsEachSceneAsItsTimeIsReachedAndAgainAfterAJumpBack)
{
    storeScenes ({ "00:00:10:00", "00:00:20:00" });
    setSource (Source::sourceLtc);
    main.getShow().getScenes().setChaseOn (true);

    // Two frames are enough for the chase to settle. No scene time has been reached at
    // 00:00:05:01, so nothing is recalled and scene 1 is next.
    play ("00:00:05:00", "00:00:05:01");
    EXPECT_EQ (partsOf (main).nextText, "NEXT 1  00:00:10:00");
    EXPECT_TRUE (recalls.empty());

    play ("00:00:05:02", "00:00:10:00");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 0);
    EXPECT_EQ (partsOf (main).nextText, "NEXT 2  00:00:20:00");

    // The first run passes scene 2 at 00:00:20:00. The second starts 13 seconds back, between the
    // two scene times, where scene 1 is the last one reached and is therefore recalled again.
    play ("00:00:10:01", "00:00:25:00");
    play ("00:00:12:00", "00:00:13:00");

    // The first frame after the jump waits for the next one to confirm it.
    const std::vector<Recall> expected { { 0, "00:00:10:00" }, { 1, "00:00:20:00" }, { 0, "00:00:12:01" } };
    EXPECT_EQ (recalls, expected);
}

// OPEN replaces the show: a session whose first cue lies where the chase last settled still
// has that cue recalled.
TEST_F (MainComponentRefresh, AnOpenedSessionsFirstCueFiresWhereTheOldOneSettled)
{
    storeScenes ({ "00:00:10:00" });
    setSource (Source::sourceLtc);
    main.getShow().getScenes().setChaseOn (true);
    play ("00:00:09:20", "00:00:10:02");
    ASSERT_EQ (recalls, (std::vector<Recall> { { 0, "00:00:10:00" } }));

    const orvo::test::TemporaryFolder folder ("orvo-chase");
    const auto file = folder.getFolder().getChildFile ("next show.orvorack");
    // The file holds the show just played, so the opened session has its cue at 00:00:10:00 too,
    // where the chase has already fired.
    main.writeSession (file);
    main.openSessionFile (file);
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), -1);

    // 00:00:10:03 follows directly on 00:00:10:02, so there is no jump that could cause a recall.
    // The second recall comes from the chase having forgotten, on opening, where it had settled.
    play ("00:00:10:03", "00:00:10:05");
    EXPECT_EQ (recalls, (std::vector<Recall> { { 0, "00:00:10:00" }, { 0, "00:00:10:03" } }));
}

TEST_F (MainComponentRefresh, OfTwoScenesWithTheSameTimeOnlyTheFirstIsShownAndChased)
{
    storeScenes ({ "", "00:00:10:00", "00:00:10:00" });
    setSource (Source::sourceMtc);
    main.getShow().getScenes().setChaseOn (true);

    play ("00:00:09:20", "00:00:09:24");
    // Scene 1 has no time and is passed over; of scenes 2 and 3, which share one, the lower index
    // is named.
    EXPECT_EQ (partsOf (main).nextText, "NEXT 2  00:00:10:00");

    play ("00:00:10:00", "00:00:12:00");
    // Empty because no scene has a time later than the one reached; scene 3 does not follow as
    // next.
    EXPECT_EQ (partsOf (main).nextText, "");
    EXPECT_EQ (recalls, (std::vector<Recall> { { 1, "00:00:10:00" } }));
}

TEST_F (MainComponentRefresh, WithTheChaseOffTheNextSceneIsShownButNothingIsRecalled)
{
    storeScenes ({ "00:00:10:00", "00:00:20:00" });
    setSource (Source::sourceLtc);

    play ("00:00:05:00", "00:00:15:00");
    // The next scene is worked out from the timecode alone: at 00:00:15:00 the first time is past
    // and the second still ahead, whether or not anything was recalled.
    EXPECT_EQ (partsOf (main).nextText, "NEXT 2  00:00:20:00");
    EXPECT_TRUE (recalls.empty());
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), -1);
}

TEST_F (MainComponentRefresh, SceneRecalledByHandStaysUntilTheChaseMovesOnOrIsSettledAgain)
{
    storeScenes ({ "00:00:10:00", "00:00:20:00", "" });
    setSource (Source::sourceLtc);
    main.getShow().getScenes().setChaseOn (true);

    play ("00:00:09:00", "00:00:12:00");
    // Scene 3 has no time, so the chase cannot have recalled it; while it stays current, the chase
    // has left the manual choice alone.
    main.getShow().getScenes().recallScene (2);
    play ("00:00:12:01", "00:00:19:24");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 2) << "not overridden";

    play ("00:00:20:00", "00:00:21:00");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 1) << "the next scene reached fires";

    // A click on TC CHASE (here: off and on again) settles again on the scene reached.
    main.getShow().getScenes().recallScene (2);
    // The state is set silently and the handler called by hand, so it runs once and at once,
    // without a message loop.
    partsOf (main).chaseButton.setToggleState (false, juce::dontSendNotification);
    partsOf (main).chaseButton.onClick();
    play ("00:00:21:01", "00:00:21:05");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 2) << "nothing is chased while the chase is off";
    // The default passed is the opposite of the expected value, so a missing key fails the check
    // as well.
    EXPECT_FALSE (main.getShow().getSettings().getBoolValue ("tcChase", true));

    partsOf (main).chaseButton.setToggleState (true, juce::dontSendNotification);
    partsOf (main).chaseButton.onClick();
    // One frame is enough here: it follows directly on 00:00:21:05, so there is no jump to
    // confirm, and scene 2 is the last one reached.
    play ("00:00:21:06", "00:00:21:06");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 1);
    EXPECT_TRUE (main.getShow().getSettings().getBoolValue ("tcChase", false));

    // So does editing any scene's time.
    main.getShow().getScenes().recallScene (2);
    // Scene 1 is edited although scene 2 is the one reached. Its new time, 00:00:11:00, is also
    // past, so settling again still ends on scene 2.
    main.setSceneTc (0, "00:00:11:00");
    play ("00:00:21:07", "00:00:21:07");
    EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 1);

    const std::vector<Recall> expected { { 0, "00:00:10:00" }, { 2, "00:00:12:00" }, { 1, "00:00:20:00" },
                                         { 2, "00:00:21:00" }, { 1, "00:00:21:06" }, { 2, "00:00:21:06" },
                                         { 1, "00:00:21:07" } };
    EXPECT_EQ (recalls, expected);
}

// A frame that passes the sync word but carries a wrong time must not fire a scene at the
// wrong place, neither forwards nor backwards.
TEST_F (MainComponentRefresh, SingleCorruptedFrameFiresNoScene)
{
    storeScenes ({ "00:00:10:00", "00:01:00:00", "" });
    setSource (Source::sourceLtc);
    main.getShow().getScenes().setChaseOn (true);

    play ("00:00:09:00", "00:00:30:00");
    // Makes a false settling visible: at 00:00:30:00 the chase would settle on scene 1, which
    // would then replace scene 3 as the current one.
    main.getShow().getScenes().recallScene (2);

    struct Case { const char* corrupted; const char* runFrom; const char* runTo; };

    // Each corrupted frame stands in for one frame of the run: the first for 00:00:30:01, past
    // scene 2's time, the second for 00:00:30:06, before scene 1's. The return to the true time is
    // a jump as well and must not settle anew.
    for (const auto& c : { Case { "00:01:00:05", "00:00:30:02", "00:00:30:05" },
                           Case { "00:00:05:00", "00:00:30:07", "00:00:30:10" } })
    {
        clock += 40;
        publish (c.corrupted);
        main.refreshTick();
        EXPECT_EQ (partsOf (main).tcText, c.corrupted) << "shown as it came";

        play (c.runFrom, c.runTo);
        EXPECT_EQ (main.getShow().getScenes().getCurrentScene(), 2) << c.corrupted;
    }

    EXPECT_EQ (recalls, (std::vector<Recall> { { 0, "00:00:10:00" }, { 2, "00:00:30:00" } }));
}

TEST_F (MainComponentRefresh, NoticeReplacesTheDeviceFiguresForItsLifetime)
{
    main.refreshTick();
    const auto figures = partsOf (main).statusLine;
    // An empty line here would make the later comparison with the figures meaningless.
    ASSERT_TRUE (figures.isNotEmpty());

    const juce::String notice { "Skipped (no response): Broken" };
    main.showNotice (notice, 8000);

    // The 8000 ms row has to come last, because the tick that finds the notice expired also clears
    // its text.
    for (auto [elapsedMs, expected] : { std::pair { 0u, notice }, std::pair { 7999u, notice }, std::pair { 8000u, figures } })
    {
        // Each row counts from the moment the notice was shown, so the clock is put back after its
        // tick.
        const auto start = clock;
        clock = start + elapsedMs;
        main.refreshTick();
        EXPECT_EQ (partsOf (main).statusLine, expected) << elapsedMs << " ms";
        clock = start;
    }

    EXPECT_TRUE (partsOf (main).statusText.isEmpty()) << "cleared once expired";
}

// The source choice offers the device's inputs; a saved LTC input that the device lacks shows
// "TC OFF" while the engine keeps listening where the user chose, until the user picks again.
TEST_F (MainComponentRefresh, TimecodeSourceChoicesFollowTheDeviceAndAPickIsAppliedAndSaved)
{
    auto& reader = main.getShow().getEngine().getTimecodeReader();
    // Acts as a user's choice: the id is set silently, then the handler is called once, directly.
    const auto pick = [&] (int id)
    {
        partsOf (main).tcSourceBox.setSelectedId (id, juce::dontSendNotification);
        partsOf (main).tcSourceBox.onChange();
    };

    main.getShow().getEngine().setDeviceChannels (4, 2);
    main.refreshTcSources();
    // Four inputs give four LTC entries beside off and MTC. With two inputs, further down, the
    // count is 4.
    ASSERT_EQ (partsOf (main).tcSourceBox.getNumItems(), 6);
    EXPECT_EQ (partsOf (main).tcSourceBox.getItemText (5), "LTC  In 4");

    struct Case { int id, source, ltcChannel; };

    const auto off = (int) orvo::TimecodeSource::off;

    // MTC comes after an LTC input with channel 2, so the expected 0 shows that the channel is
    // reset and not left over.
    for (const auto& c : { Case { orvo::ltcSourceCode (2), Source::sourceLtc, 2 }, Case { (int) orvo::TimecodeSource::mtc, Source::sourceMtc, 0 },
                           Case { orvo::ltcSourceCode (0), Source::sourceLtc, 0 }, Case { off, Source::sourceOff, 0 } })
    {
        pick (c.id);
        EXPECT_EQ (reader.source.load(), c.source) << c.id;
        EXPECT_EQ (reader.ltcChannel.load(), c.ltcChannel) << c.id;
        EXPECT_EQ (main.getShow().getSettings().getIntValue ("tcSource"), c.id);
    }

    pick (orvo::ltcSourceCode (3));
    main.getShow().getEngine().setDeviceChannels (2, 2);
    // Rebuilding the list moves the box to off but must not count as a pick, or it would overwrite
    // the saved input and stop the engine listening to it.
    main.refreshTcSources();
    EXPECT_EQ (partsOf (main).tcSourceBox.getNumItems(), 4);
    EXPECT_EQ (partsOf (main).tcSourceBox.getSelectedId(), off) << "the saved input is not on this device";
    EXPECT_EQ (reader.ltcChannel.load(), 3) << "the engine keeps the choice";
    EXPECT_EQ (main.getShow().getSettings().getIntValue ("tcSource"), orvo::ltcSourceCode (3));

    main.getShow().getEngine().setDeviceChannels (4, 2);
    main.refreshTcSources();
    EXPECT_EQ (partsOf (main).tcSourceBox.getSelectedId(), orvo::ltcSourceCode (3)) << "and shows it again on a device that has it";
}
