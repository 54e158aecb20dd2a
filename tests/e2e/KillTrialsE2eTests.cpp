// Kill trials: the real host changes a show (racks added, LV2 plug-ins loaded and moved,
// scenes stored, gains set over OSC, SAVE) and is killed with SIGKILL at a random moment,
// many of them inside an autosave or a SAVE. After every kill the next start offers the
// crashed session, "Reload" brings it back whole, and no file is ever left cut short: a
// file written with SAVE is either the old one or the new one.
//
// The runs are fixed by their seeds. ./test runs a few trials per seed; ORVO_KILL_TRIALS
// sets how many (README: the long form).

#include "e2e/ShowDriver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
using orvo::e2e::HostDriver;

constexpr int trialsInTestRun = 4;      // per seed

// Each scene holds every plug-in's state again: files of about 10 MB, whose writes take a while.
const orvo::e2e::ShowPlan firstShow { 3, 4, 1200 };

int trialsPerSeed()
{
    const auto asked = juce::SystemStats::getEnvironmentVariable ("ORVO_KILL_TRIALS", {}).getIntValue();
    return asked > 0 ? juce::jmin (asked, 1000) : trialsInTestRun;
}

//==============================================================================
/** What a session file holds, in the terms the trials check; nothing when the file is not a
    whole session (missing, cut short, not XML, not "ORVORACK", a slot without its plug-in). */
struct Show
{
    juce::StringArray racks;    // "id name"
    juce::StringArray slots;    // "rack id / index / uid"
    juce::StringArray scenes;   // names

    bool sameChainsAndScenes (const Show& other) const
    {
        return racks == other.racks && slots == other.slots && scenes == other.scenes;
    }

    juce::String describe() const
    {
        return juce::String (racks.size()) + " racks [" + racks.joinIntoString (", ") + "], slots ["
             + slots.joinIntoString (", ") + "], " + juce::String (scenes.size()) + " scenes";
    }
};

std::optional<Show> readShow (const juce::File& file)
{
    const auto xml = juce::parseXML (file);

    if (xml == nullptr || ! xml->hasTagName ("ORVORACK"))
        return std::nullopt;

    Show show;

    for (auto* rack : xml->getChildWithTagNameIterator ("RACK"))
    {
        const auto id = rack->getStringAttribute ("id");
        show.racks.add (id + " " + rack->getStringAttribute ("name"));

        for (auto* slot : rack->getChildWithTagNameIterator ("SLOT"))
        {
            if (slot->getChildByName ("PLUGIN") == nullptr || ! slot->hasAttribute ("state"))
                return std::nullopt;

            show.slots.add (id + "/" + slot->getStringAttribute ("index") + "/" + slot->getStringAttribute ("uid"));
        }
    }

    if (auto* scenes = xml->getChildByName ("SCENES"))
        for (auto* scene : scenes->getChildIterator())
            show.scenes.add (scene->getStringAttribute ("name"));

    return show;
}

/** The temporary files a write through a temporary file leaves when it is cut off. */
juce::Array<juce::File> leftoverTemporaries (const juce::File& target)
{
    return target.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                       target.getFileNameWithoutExtension() + "_temp*");
}

//==============================================================================
/** Watches for the start of a write of a file: the creation of the file, or of a file of
    the same name with more to it (a temporary file beside it). */
class CreationWatch
{
public:
    explicit CreationWatch (const juce::File& target)
        : fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)), prefix (target.getFileNameWithoutExtension())
    {
        if (fd >= 0)
            inotify_add_watch (fd, target.getParentDirectory().getFullPathName().toRawUTF8(), IN_CREATE);
    }

    ~CreationWatch()
    {
        if (fd >= 0)
            close (fd);
    }

    /** True as soon as such a file has been created; false after the time-out. */
    bool wait (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (fd >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                return false;

            pollfd p { fd, POLLIN, 0 };

            if (poll (&p, 1, (int) (deadline - now)) <= 0)
                continue;

            alignas (inotify_event) char buffer[4096];
            const auto n = read (fd, buffer, sizeof (buffer));

            for (ssize_t offset = 0; offset < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);

                if (event->len > 0 && juce::String (event->name).startsWith (prefix))
                    return true;

                offset += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }

        return false;
    }

private:
    int fd;
    juce::String prefix;

    JUCE_DECLARE_NON_COPYABLE (CreationWatch)
};

//==============================================================================
/** What the trials saw, over all of them. */
struct Tally
{
    int trials = 0, reloads = 0, reloadsByKey = 0;
    int killedAtRandom = 0, killedWaitingForAutosave = 0, killedWaitingForSave = 0, killedAroundSave = 0;
    int killedInsideAutosaveWrite = 0, killedInsideSaveWrite = 0;
    int saveFileOld = 0, saveFileNew = 0, autosaveUnchanged = 0, autosaveNewer = 0;
    int actions = 0;

    juce::String describe() const
    {
        return juce::String (trials) + " trials (" + juce::String (actions) + " actions); killed: " + juce::String (killedAtRandom)
             + " at a random moment, " + juce::String (killedWaitingForAutosave) + " as an autosave began, "
             + juce::String (killedWaitingForSave) + " as a SAVE began, " + juce::String (killedAroundSave)
             + " shortly after a SAVE click; " + juce::String (killedInsideAutosaveWrite) + " inside the autosave's write and "
             + juce::String (killedInsideSaveWrite) + " inside the SAVE's write (its temporary file left behind); "
             + "SAVE file after the kill: " + juce::String (saveFileOld) + " old, " + juce::String (saveFileNew)
             + " new; autosave after the kill: " + juce::String (autosaveUnchanged) + " as at the start, "
             + juce::String (autosaveNewer) + " newer; " + juce::String (reloads) + " reloads checked whole ("
             + juce::String (reloadsByKey) + " answered by key: the question showed no button where it was clicked)";
    }
};

/** The racks of the running show as the trial drives them: which slots hold a plug-in. */
struct Chains
{
    std::vector<std::array<bool, 8>> occupied;

    static Chains of (const Show& show)
    {
        Chains chains;
        std::map<juce::String, size_t> indexOfRack;

        for (auto& rack : show.racks)
        {
            indexOfRack[rack.upToFirstOccurrenceOf (" ", false, false)] = chains.occupied.size();
            chains.occupied.push_back ({});
        }

        for (auto& slot : show.slots)
        {
            const auto rackId = slot.upToFirstOccurrenceOf ("/", false, false);
            const auto index = slot.fromFirstOccurrenceOf ("/", false, false).getIntValue();

            if (indexOfRack.count (rackId) > 0 && juce::isPositiveAndBelow (index, 8))
                chains.occupied[indexOfRack[rackId]][(size_t) index] = true;
        }

        return chains;
    }

    int numRacks() const    { return (int) occupied.size(); }
};

class KillTrials
{
public:
    KillTrials (orvo::e2e::Session& s, juce::int64 seed) : session (s), random (seed) {}

    void prepare()
    {
        orvo::e2e::writeShowFiles (session, orvo::e2e::makeShow (plugins, firstShow), showFile, plugins, oscPort);
    }

    /** One start (answering the recovery question after a kill), a few changes, a kill. */
    void runTrial()
    {
        ++tally.trials;
        startAndReload();

        if (testing::Test::HasFatalFailure())
            return;

        HostDriver driver (session, window);
        const auto autosaveAtStart = session.getAutosaveFile().loadFileAsString();
        showAtStart = showFile.loadFileAsString();
        saved = false;

        const auto numActions = 1 + random.nextInt (5);

        for (int i = 0; i < numActions; ++i)
        {
            act (driver, random.nextInt (7));
            juce::Thread::sleep (150 + random.nextInt (500));
        }

        kill (driver);
        checkFilesAfterKill (autosaveAtStart);
    }

    /** The last start: the crashed show comes back whole; then a normal exit. */
    void finish()
    {
        startAndReload();

        if (window == 0)
            return;

        // The gains the trials sent reached the host: the last one is in the final autosave.
        ASSERT_TRUE (remote.send (juce::OSCMessage ("/orvorack/rack/1/gain", -7.5f)));
        juce::Thread::sleep (500);
        EXPECT_TRUE (session.quitNormally (session.findHostWindow()));

        const auto xml = juce::parseXML (session.getAutosaveFile());
        ASSERT_NE (xml, nullptr);
        ASSERT_NE (xml->getChildByName ("RACK"), nullptr);
        EXPECT_EQ (xml->getChildByName ("RACK")->getDoubleAttribute ("gain"), -7.5);
    }

    Tally tally;

private:
    //==============================================================================
    void startAndReload()
    {
        const auto crashed = session.getCrashMarker().existsAsFile() && session.getAutosaveFile().existsAsFile();
        const auto before = readShow (session.getAutosaveFile());
        ASSERT_TRUE (before.has_value()) << "the autosave is not a whole session: "
                                         << session.getAutosaveFile().loadFileAsString().substring (0, 2000);
        const auto versionBefore = orvo::e2e::fileVersion (session.getAutosaveFile());

        session.startHost();
        window = session.waitForHostWindow();
        ASSERT_NE (window, 0u) << "the host did not come up";
        EXPECT_TRUE (leftoverTemporaries (session.getAutosaveFile()).isEmpty()) << "an autosave cut short left its file";

        if (crashed)
        {
            const auto answer = orvo::e2e::answerReload (session);
            ASSERT_NE (answer, orvo::e2e::ReloadAnswer::none) << "no recovery question, or it took no answer";
            ++tally.reloads;
            tally.reloadsByKey += answer == orvo::e2e::ReloadAnswer::byKey ? 1 : 0;
        }

        // Once every plug-in is in, the host autosaves what it loaded.
        ASSERT_TRUE (orvo::e2e::waitForAutosave (session, versionBefore)) << "no autosave after the load";
        const auto reloaded = readShow (session.getAutosaveFile());
        ASSERT_TRUE (reloaded.has_value());
        EXPECT_TRUE (reloaded->sameChainsAndScenes (*before))
            << "saved:    " << before->describe() << "\nreloaded: " << reloaded->describe();
        EXPECT_EQ (session.findHostWindowNamed ("Some plug-ins could not be loaded"), 0u);

        chains = Chains::of (*reloaded);
    }

    /** One change of the show. */
    void act (HostDriver& driver, int action)
    {
        ++tally.actions;

        switch (action)
        {
            case 0:
                if (driver.clickAddRack (chains.numRacks()))
                    chains.occupied.push_back ({});
                break;

            case 1:     loadPlugin (driver); break;
            case 2:     movePlugin (driver); break;
            case 3:     driver.clickStoreScene(); break;
            case 4:     remote.send (juce::OSCMessage ("/orvorack/scene/store")); break;
            case 5:     setGain(); break;
            default:    clickSave (driver); break;
        }
    }

    void setGain()
    {
        const auto rack = 1 + random.nextInt (chains.numRacks());
        remote.send (juce::OSCMessage (juce::OSCAddressPattern ("/orvorack/rack/" + juce::String (rack) + "/gain"),
                                       (float) (random.nextInt (700) - 600) / 10.0f));
    }

    /** Notes the file that the SAVE replaces. */
    void clickSave (HostDriver& driver)
    {
        showBeforeSave = showFile.loadFileAsString();
        saved = true;
        driver.clickSave();
    }

    void loadPlugin (HostDriver& driver)
    {
        const auto rack = random.nextInt (juce::jmin (chains.numRacks(), HostDriver::visibleRows));
        auto& slots = chains.occupied[(size_t) rack];
        juce::Array<int> empty;

        for (int i = 0; i < 8; ++i)
            if (! slots[(size_t) i])
                empty.add (i);

        if (empty.isEmpty())
            return;

        const auto slot = empty[random.nextInt (empty.size())];

        if (driver.loadPlugin (rack, slot, random.nextBool()))
            slots[(size_t) slot] = true;
    }

    void movePlugin (HostDriver& driver)
    {
        juce::Array<std::pair<int, int>> loaded;

        for (int r = 0; r < juce::jmin (chains.numRacks(), HostDriver::visibleRows); ++r)
            for (int i = 0; i < 8; ++i)
                if (chains.occupied[(size_t) r][(size_t) i])
                    loaded.add ({ r, i });

        if (loaded.isEmpty())
            return;

        const auto [rack, slot] = loaded[random.nextInt (loaded.size())];
        const auto right = slot == 0 || (slot < 7 && random.nextBool());

        if (driver.movePlugin (rack, slot, right))
        {
            auto& slots = chains.occupied[(size_t) rack];
            std::swap (slots[(size_t) slot], slots[(size_t) (right ? slot + 1 : slot - 1)]);
        }
    }

    //==============================================================================
    void kill (HostDriver& driver)
    {
        const auto mode = random.nextInt (10);

        if (mode < 3)
        {
            ++tally.killedAtRandom;
            juce::Thread::sleep (random.nextInt (2500));
        }
        else if (mode < 6)
        {
            // A chain change arms the autosave: killed as its write begins, or a little later.
            ++tally.killedWaitingForAutosave;
            CreationWatch watch (session.getAutosaveFile());
            movePlugin (driver);
            watch.wait (5000);
            usleep ((useconds_t) random.nextInt (40000));
        }
        else if (mode < 9)
        {
            ++tally.killedWaitingForSave;
            CreationWatch watch (showFile);
            clickSave (driver);
            watch.wait (5000);
            usleep ((useconds_t) random.nextInt (40000));
        }
        else
        {
            ++tally.killedAroundSave;
            clickSave (driver);
            juce::Thread::sleep (random.nextInt (200));
        }

        ASSERT_TRUE (session.signalHost (SIGKILL));
        ASSERT_TRUE (session.waitForHostExit().has_value());
        window = 0;
    }

    void checkFilesAfterKill (const juce::String& autosaveAtStart)
    {
        const auto autosaveLeftovers = leftoverTemporaries (session.getAutosaveFile());
        const auto saveLeftovers = leftoverTemporaries (showFile);
        tally.killedInsideAutosaveWrite += autosaveLeftovers.isEmpty() ? 0 : 1;
        tally.killedInsideSaveWrite += saveLeftovers.isEmpty() ? 0 : 1;

        // The host removes the autosave's at its next start; the one beside the user's file stays.
        for (auto& leftover : saveLeftovers)
            leftover.deleteFile();

        EXPECT_TRUE (session.getCrashMarker().existsAsFile());
        ASSERT_TRUE (readShow (session.getAutosaveFile()).has_value())
            << "the autosave is not a whole session after the kill";
        (session.getAutosaveFile().loadFileAsString() == autosaveAtStart ? tally.autosaveUnchanged : tally.autosaveNewer)++;

        const auto show = showFile.loadFileAsString();

        if (! saved)
        {
            EXPECT_EQ (show, showAtStart) << "the show file changed without a SAVE";
            return;
        }

        ASSERT_TRUE (readShow (showFile).has_value()) << "the SAVE left a file that is not a whole session";
        (show == showBeforeSave ? tally.saveFileOld : tally.saveFileNew)++;
    }

    orvo::e2e::Session& session;
    juce::Random random;
    const orvo::e2e::Lv2Plugins plugins;
    const int oscPort = orvo::e2e::freeUdpPort();
    orvo::e2e::OscRemoteControl remote { oscPort };
    const juce::File showFile { session.getHome().getChildFile ("Documents/Show.orvorack") };
    juce::String showAtStart, showBeforeSave;     // the show file at the trial's start and before its last SAVE
    bool saved = false;                           // a SAVE was clicked in this trial
    unsigned long window = 0;
    Chains chains;
};

class E2eKillTrials : public testing::TestWithParam<int>
{
};
} // namespace

TEST_P (E2eKillTrials, HostKilledAtRandomMomentsComesBackWithAWholeEarlierShow)
{
    orvo::e2e::Session session;
    KillTrials trials (session, GetParam());
    trials.prepare();

    for (int i = 0; i < trialsPerSeed() && ! HasFatalFailure(); ++i)
    {
        SCOPED_TRACE ("trial " + juce::String (i + 1) + " of seed " + juce::String (GetParam()));
        trials.runTrial();
    }

    if (! HasFatalFailure())
        trials.finish();

    std::cout << "Kill trials, seed " << GetParam() << ": " << trials.tally.describe() << std::endl;
    RecordProperty ("tally", trials.tally.describe().toStdString());
}

INSTANTIATE_TEST_SUITE_P (Seeds, E2eKillTrials, testing::Values (1301, 1302));
