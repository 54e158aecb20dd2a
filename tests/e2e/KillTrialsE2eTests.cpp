// Kill trials: the real host changes a show (racks added, LV2 plug-ins loaded and moved,
// scenes stored, SAVE) and is killed with SIGKILL at a random moment,
// many of them inside an autosave or a SAVE. After every kill the next start offers the
// crashed session, "Reload" brings it back whole, and no file is ever left cut short: a
// file written with SAVE is either the old one or the new one.
//
// The runs are fixed by their seeds. ./test runs a few trials per seed; ORVO_KILL_TRIALS
// sets how many (README: the long form).

#include "e2e/Harness.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const juce::String crashTitle { "Orvo Rack did not quit normally" };
const juce::String delayUri { "http://drobilla.net/plugins/mda/Delay" };
const juce::String ambienceUri { "http://drobilla.net/plugins/mda/Ambience" };

constexpr int trialsInTestRun = 4;      // per seed
constexpr int preparedRacks = 3, maxRacks = 5;     // five rows fit the window without scrolling
constexpr int preparedScenes = 1200;    // each holds every plug-in's state: files of about 10 MB, whose writes take a while

int trialsPerSeed()
{
    const auto asked = juce::SystemStats::getEnvironmentVariable ("ORVO_KILL_TRIALS", {}).getIntValue();
    return asked > 0 ? juce::jmin (asked, 1000) : trialsInTestRun;
}

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    if (found.isEmpty())
        throw std::runtime_error ("the LV2 plug-in " + uri.toStdString() + " is not installed (./test installs mda-lv2)");

    return *found.getFirst();
}

/** The state the framework's LV2 host gives for a fresh instance, as a session holds it. */
juce::String freshStateOf (const juce::PluginDescription& description)
{
    juce::LV2PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 256, error);

    if (instance == nullptr)
        throw std::runtime_error ("loading " + description.name.toStdString() + " failed: " + error.toStdString());

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state.toBase64Encoding();
}

//==============================================================================
/** What a session file holds, in the terms the trials check; nothing when the file is not a
    whole session (missing, cut short, not XML, not "ORVORACK", a slot without its plug-in). */
struct Show
{
    juce::StringArray racks;    // "id name"
    juce::StringArray slots;    // "rack id / index / uid"
    juce::StringArray scenes;   // names
    int slotsPerRack[maxRacks + 8] {};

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

/** The file's inode and modification time in nanoseconds: a file rewritten in place or
    replaced by a rename has another. Nothing when there is no file. */
std::pair<ino_t, juce::int64> versionOf (const juce::File& file)
{
    struct stat info {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return { info.st_ino, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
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
/** Drives a running host through its window: clicks and the keys of its menus. */
class HostDriver
{
public:
    HostDriver (orvo::e2e::Session& s, unsigned long w) : session (s), window (w)
    {
        const auto box = session.getWindowGeometry (window);
        width = box.width;
        height = box.height;
    }

    // The header's SAVE button and the scene panel's STORE NEW.
    bool clickSave()            { return session.clickInWindow (window, 627 + 28, 16 + 14); }
    bool clickStoreScene()      { return session.clickInWindow (window, width - 270 + 40, height - 278 + 14); }

    /** The button below the last rack row. */
    bool clickAddRack (int numRacks)    { return session.clickInWindow (window, 16 + 90, 68 + numRacks * rowHeight + 10 + 17); }

    /** Right-click on a slot: an empty one shows the plug-in menu, an occupied one its slot menu. */
    bool rightClickSlot (int rackIndex, int slotIndex)
    {
        const auto pitch = (width - 308 - scrollBar - 2 - 516) / 8;
        const auto x = 16 + 212 + slotIndex * pitch + pitch / 2;
        const auto y = 68 + rackIndex * rowHeight + rowHeight / 2;
        return session.runOnDisplay ({ "xdotool", "mousemove", "--window", juce::String (window), juce::String (x),
                                       juce::String (y), "click", "3" }).succeeded();
    }

    /** Presses keys in the open menu (xdotool key names). */
    bool pressKeys (const juce::StringArray& keys)
    {
        juce::StringArray arguments { "xdotool", "key", "--delay", "40" };
        arguments.addArray (keys);
        return session.runOnDisplay (arguments).succeeded();
    }

    static constexpr int rowHeight = 130, scrollBar = 18;

private:
    orvo::e2e::Session& session;
    unsigned long window;
    int width = 0, height = 0;
};

/** Waits for the recovery question and answers "Reload", its first button. */
testing::AssertionResult answerReload (orvo::e2e::Session& session)
{
    unsigned long dialog = 0;

    if (! orvo::e2e::waitUntil ([&] { return (dialog = session.findHostWindowNamed (crashTitle)) != 0; }, 15000))
        return testing::AssertionFailure() << "no recovery question";

    const auto box = session.getWindowGeometry (dialog);

    if (! session.clickInWindow (dialog, box.width / 2 - 185, (int) (box.height * 0.95) - 14)
        || ! orvo::e2e::waitUntil ([&] { return session.findHostWindowNamed (crashTitle) == 0; }, 5000))
        return testing::AssertionFailure() << "the question did not take the answer";

    return testing::AssertionSuccess();
}
} // namespace

namespace
{
struct Plugins
{
    juce::PluginDescription delay = describeLv2 (delayUri), ambience = describeLv2 (ambienceUri);
    juce::String delayState = freshStateOf (delay), ambienceState = freshStateOf (ambience);
};

/** The show of the first start: racks with LV2 plug-ins in every other slot and many scenes,
    as the autosave and as the file last worked on; the settings list the two plug-ins. */
void prepareShow (orvo::e2e::Session& session, const Plugins& plugins, const juce::File& showFile)
{
    juce::ValueTree show ("ORVORACK");
    show.setProperty ("version", 1, nullptr);
    juce::ValueTree scenes ("SCENES");

    for (int r = 1; r <= preparedRacks; ++r)
    {
        auto rack = orvo::test::rackTree (r, "Rack " + juce::String (r));
        rack.setProperty ("input", 1000, nullptr);

        for (int i = 0; i < 8; i += 2)
        {
            const auto delay = (i / 2 + r) % 2 == 0;
            rack.appendChild (orvo::test::slotTree (delay ? plugins.delay : plugins.ambience, i,
                                                    delay ? plugins.delayState : plugins.ambienceState), nullptr);
        }

        show.appendChild (rack, nullptr);
    }

    for (int n = 1; n <= preparedScenes; ++n)
    {
        auto scene = orvo::test::sceneTree ("Scene " + juce::String (n));

        for (const auto& rack : show)
        {
            if (! rack.hasType ("RACK"))
                continue;

            juce::ValueTree sceneRack ("RACK");
            sceneRack.setProperty ("id", rack.getProperty ("id"), nullptr);
            sceneRack.setProperty ("gain", -(double) (n % 20), nullptr);
            sceneRack.setProperty ("mute", false, nullptr);

            for (const auto& slot : rack)
            {
                auto sceneSlot = slot.createCopy();
                sceneSlot.removeAllChildren (nullptr);
                sceneRack.appendChild (sceneSlot, nullptr);
            }

            scene.appendChild (sceneRack, nullptr);
        }

        scenes.appendChild (scene, nullptr);
    }

    show.appendChild (scenes, nullptr);

    showFile.getParentDirectory().createDirectory();
    session.getSettingsFolder().createDirectory();

    if (! orvo::test::writeSession (show, showFile) || ! orvo::test::writeSession (show, session.getAutosaveFile()))
        throw std::runtime_error ("cannot write the prepared show");

    const auto written = orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", orvo::test::pluginListXml ({ plugins.delay, plugins.ambience }).get());
        settings.setValue ("currentFile", showFile.getFullPathName());
    });

    if (! written)
        throw std::runtime_error ("cannot write the settings");
}
} // namespace


//==============================================================================
namespace
{
/** What the trials saw, over all of them. */
struct Tally
{
    int trials = 0, reloads = 0;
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
             + juce::String (autosaveNewer) + " newer; " + juce::String (reloads) + " reloads checked whole";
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
        prepareShow (session, plugins, showFile);
        showAtStart = showFile.loadFileAsString();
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
            act (driver, random.nextInt (5));
            juce::Thread::sleep (150 + random.nextInt (500));
        }

        kill (driver);
        checkFilesAfterKill (autosaveAtStart);
    }

    /** The last start: the crashed show comes back whole; then a normal exit. */
    void finish()
    {
        startAndReload();

        if (window != 0)
        {
            EXPECT_TRUE (session.quitNormally (session.findHostWindow()));
        }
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
        const auto versionBefore = versionOf (session.getAutosaveFile());

        session.startHost();
        window = session.waitForHostWindow();
        ASSERT_NE (window, 0u) << "the host did not come up";

        if (crashed)
        {
            ASSERT_TRUE (answerReload (session));
            ++tally.reloads;
        }

        // Once every plug-in is in, the host autosaves what it loaded.
        ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return versionOf (session.getAutosaveFile()) != versionBefore; }, 20000, 50))
            << "no autosave after the load";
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
                if (chains.numRacks() < maxRacks && driver.clickAddRack (chains.numRacks()))
                    chains.occupied.push_back ({});
                break;

            case 1:     loadPlugin (driver); break;
            case 2:     movePlugin (driver); break;
            case 3:     driver.clickStoreScene(); break;
            default:    clickSave (driver); break;
        }
    }

    /** Notes the file that the SAVE replaces. */
    void clickSave (HostDriver& driver)
    {
        showBeforeSave = showFile.loadFileAsString();
        saved = true;
        driver.clickSave();
    }

    /** Right-click on an empty slot; the plug-in menu's one maker's submenu: Ambience, Delay. */
    void loadPlugin (HostDriver& driver)
    {
        const auto rack = random.nextInt (chains.numRacks());
        auto& slots = chains.occupied[(size_t) rack];
        juce::Array<int> empty;

        for (int i = 0; i < 8; ++i)
            if (! slots[(size_t) i])
                empty.add (i);

        if (empty.isEmpty())
            return;

        const auto slot = empty[random.nextInt (empty.size())];
        juce::StringArray keys { "Down", "Right" };

        if (random.nextBool())
            keys.add ("Down");

        keys.add ("Return");

        if (driver.rightClickSlot (rack, slot))
        {
            juce::Thread::sleep (300);
            driver.pressKeys (keys);
            slots[(size_t) slot] = true;
        }
    }

    /** Right-click on a plug-in; its menu: Open editor, Bypass, Replace..., Move left (not in
        the first slot), Move right (not in the last), Remove. */
    void movePlugin (HostDriver& driver)
    {
        juce::Array<std::pair<int, int>> loaded;

        for (int r = 0; r < chains.numRacks(); ++r)
            for (int i = 0; i < 8; ++i)
                if (chains.occupied[(size_t) r][(size_t) i])
                    loaded.add ({ r, i });

        if (loaded.isEmpty())
            return;

        const auto [rack, slot] = loaded[random.nextInt (loaded.size())];
        const auto right = slot == 0 || (slot < 7 && random.nextBool());
        const auto downs = right ? (slot == 0 ? 4 : 5) : 4;
        juce::StringArray keys;

        for (int i = 0; i < downs; ++i)
            keys.add ("Down");

        keys.add ("Return");

        if (driver.rightClickSlot (rack, slot))
        {
            juce::Thread::sleep (300);
            driver.pressKeys (keys);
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

        for (auto& leftover : autosaveLeftovers)
            leftover.deleteFile();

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
    const Plugins plugins;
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
