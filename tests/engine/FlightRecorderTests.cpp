// The flight recorder's file and crash handler: a file that is not a whole recorder of this
// version is recreated and blames nobody; a crash inside a recorded plug-in call, or inside a
// plug-in's binary, is traced to the plug-in by the next start; a SIGKILL blames nobody; a
// culprit that is not in the session is not blamed; a full disk leaves the host running
// without a recorder, and blames nobody. Crashes happen in forked children.

#include "plugins/TestPlugins.h"
#include "recorder/Culprit.h"
#include "support/SessionFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rec = orvo::recorder;

namespace
{
juce::PluginDescription describedPlugin (const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/plugins/" + name + ".vst3";
    description.uniqueId = name.hashCode();
    return description;
}

class FlightRecorderTest : public testing::Test
{
protected:
    void TearDown() override     { rec::stop(); }

    /** Runs the body in a forked child that starts the recorder on the file; returns how the
        child ended (its wait status). */
    int inChild (const std::function<void()>& body)
    {
        const auto pid = fork();

        if (pid == 0)
        {
            rec::start (file);
            body();
            _exit (0);
        }

        int status = 0;
        waitpid (pid, &status, 0);
        return status;
    }

    /** The session the culprit tests look into: "Keys" (identity 4) with the plug-in in slot index 2. */
    juce::ValueTree sessionWith (const juce::PluginDescription& plugin, int rackId = 4, int slotIndex = 2)
    {
        auto keys = orvo::test::rackTree (rackId, "Keys");
        keys.appendChild (orvo::test::slotTree (plugin, slotIndex), nullptr);
        return orvo::test::sessionOf ({ orvo::test::rackTree (1, "Vox"), keys });
    }

    orvo::test::TemporaryFolder folder { "orvo-recorder" };
    juce::File file = folder.getFolder().getChildFile (rec::fileName);
    juce::PluginDescription xfade = describedPlugin ("xfade");
};

// A real fault, which is what the recorder must catch: not undefined behaviour to report.
__attribute__ ((no_sanitize ("undefined"))) void crashHere()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

bool isWholeRecorder (const juce::File& file)
{
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) && bytes.getSize() == sizeof (rec::Layout)
        && std::memcmp (bytes.getData(), rec::fileMagic, sizeof (rec::fileMagic)) == 0;
}
/** A tmpfs of the given size mounted on a temporary folder for the object's lifetime (root
    only; isMounted says whether it worked), which can be filled to the last byte. */
class SmallFilesystem
{
public:
    explicit SmallFilesystem (const char* size)
        : mounted (mount ("tmpfs", folder.getFolder().getFullPathName().toRawUTF8(), "tmpfs", 0,
                          (juce::String ("size=") + size).toRawUTF8()) == 0)
    {
    }

    ~SmallFilesystem()
    {
        if (mounted)
            umount2 (folder.getFolder().getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool isMounted() const noexcept                 { return mounted; }
    juce::File getChildFile (const char* name) const    { return folder.getFolder().getChildFile (name); }

    /** Writes a file until no byte more fits. */
    void fill() const
    {
        const auto fd = open (getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        char block[4096] {};

        while (write (fd, block, sizeof (block)) > 0) {}
        while (write (fd, block, 1) > 0) {}

        close (fd);
    }

private:
    orvo::test::TemporaryFolder folder { "orvo-small-disk" };
    const bool mounted;
};
} // namespace

//==============================================================================
TEST_F (FlightRecorderTest, AFileThatIsNotAWholeRecorderOfThisVersionIsRecreatedAndBlamesNobody)
{
    // A real crash inside a plug-in call first, so that each damaged form starts from a file
    // that would have blamed it.
    const auto crashed = [&]
    {
        return inChild ([&]
        {
            const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::process);
            crashHere();
        });
    };

    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
        bool blames = false;
    };

    const Case cases[] {
        { "intact",          [] (juce::MemoryBlock&) {}, true },
        { "missing",         [] (juce::MemoryBlock& b) { b.reset(); } },
        { "empty",           [] (juce::MemoryBlock& b) { b.setSize (0); } },
        { "other magic",     [] (juce::MemoryBlock& b) { b[0] = 'X'; } },
        { "other version",   [] (juce::MemoryBlock& b) { b[8] = (char) (rec::fileVersion + 1); } },
        { "shorter",         [] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 8); } },
        { "longer",          [] (juce::MemoryBlock& b) { b.append ("more", 4); } },
        { "size field",      [] (juce::MemoryBlock& b) { b[12] = (char) (b[12] + 1); } },
        { "random bytes",    [] (juce::MemoryBlock& b) { juce::Random r (7); for (size_t i = 0; i < b.getSize(); ++i) b[i] = (char) r.nextInt (256); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (WIFSIGNALED (crashed()));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        c.damage (bytes);

        if (bytes.isEmpty() && std::string (c.what) == "missing")
            ASSERT_TRUE (file.deleteFile());
        else
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto run = rec::start (file);
        EXPECT_EQ (run.crashed(), c.blames);
        EXPECT_EQ (rec::findCulprit (run, sessionWith (xfade)).has_value(), c.blames);
        EXPECT_TRUE (isWholeRecorder (file));
        EXPECT_TRUE (rec::isRunning());
        rec::stop();
    }
}

TEST_F (FlightRecorderTest, ACrashInsideAPluginCallNamesThePluginItsRackAndSlotAndTheProcessDiesOfItsSignal)
{
    // A handler installed before ours (as a framework may have) is still called.
    const auto chained = folder.getFolder().getChildFile ("chained");
    static int chainedFd = -1;
    chainedFd = open (chained.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);

    const auto status = inChild ([&]
    {
        rec::stop();
        struct sigaction earlier {};
        earlier.sa_handler = [] (int) { [[maybe_unused]] auto written = write (chainedFd, "x", 1); };
        sigaction (SIGSEGV, &earlier, nullptr);
        rec::start (file);

        const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::process);
        crashHere();
    });
    close (chainedFd);

    ASSERT_TRUE (WIFSIGNALED (status));
    EXPECT_EQ (WTERMSIG (status), SIGSEGV) << "the process dies as it would have";
    EXPECT_EQ (chained.loadFileAsString(), "x") << "the earlier handler ran";

    const auto run = rec::start (file);
    ASSERT_TRUE (run.crashed());
    EXPECT_EQ (run.signal, SIGSEGV);
    EXPECT_EQ (run.faultAddress, 0u);

    const auto culprit = rec::findCulprit (run, sessionWith (xfade));
    ASSERT_TRUE (culprit.has_value());
    EXPECT_EQ (rec::describe (*culprit), "Orvo Rack stopped inside \"xfade\" (rack \"Keys\", slot 3) while it was processing audio.");

    EXPECT_FALSE (rec::start (file).crashed()) << "read once: the next start blames nobody";
}

TEST_F (FlightRecorderTest, ASigkillInsideAPluginCallBlamesNobody)
{
    const auto status = inChild ([&]
    {
        const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::process);
        kill (getpid(), SIGKILL);
        pause();
    });
    ASSERT_TRUE (WIFSIGNALED (status));
    ASSERT_EQ (WTERMSIG (status), SIGKILL);

    const auto run = rec::start (file);
    EXPECT_FALSE (run.crashed());
    EXPECT_FALSE (rec::findCulprit (run, sessionWith (xfade)).has_value());
}

TEST_F (FlightRecorderTest, ACrashAfterThePluginCallEndedBlamesNobody)
{
    inChild ([&]
    {
        {
            const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::process);
        }

        crashHere();
    });

    const auto run = rec::start (file);
    ASSERT_TRUE (run.crashed());
    EXPECT_FALSE (rec::findCulprit (run, sessionWith (xfade)).has_value());
}

TEST_F (FlightRecorderTest, ACulpritThatIsNotInTheSessionIsNotBlamed)
{
    inChild ([&]
    {
        const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::editorCreate);
        crashHere();
    });

    const auto run = rec::start (file);
    ASSERT_TRUE (run.crashed());
    ASSERT_TRUE (rec::findCulprit (run, sessionWith (xfade)).has_value());
    EXPECT_EQ (rec::describe (*rec::findCulprit (run, sessionWith (xfade))),
               "Orvo Rack stopped inside \"xfade\" (rack \"Keys\", slot 3) while its editor was open.");

    struct Case { const char* what; juce::ValueTree session; };
    const Case cases[] {
        { "the rack is gone",            sessionWith (xfade, 5, 2) },
        { "another slot holds it",       sessionWith (xfade, 4, 3) },
        { "another plug-in in the slot", sessionWith (describedPlugin ("delay")) },
        { "no racks",                    orvo::test::sessionOf ({}) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (rec::findCulprit (run, c.session).has_value()) << c.what;
}

// A fault in a plug-in's code that the host did not call (its own thread, an editor's timer):
// the instruction lies in a binary the plug-in brought in.
TEST_F (FlightRecorderTest, AFaultInAPluginsBinaryOutsideAnyCallIsTracedToThePlugin)
{
    const auto crasher = describedPlugin ("Crasher");
    const auto binary = orvo::test::plugins::binaryOf (orvo::test::plugins::bundle (orvo::test::plugins::crashOnScan));

    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "its editor open" : "no editor open");

        const auto status = inChild ([&]
        {
            const auto plugin = rec::pluginIndexFor (crasher);
            const auto before = rec::loadedBinaries();
            auto* module = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (module == nullptr)
                _exit (2);

            rec::recordBinariesSince (before, plugin);
            std::optional<rec::OpenEditor> editor;

            if (editorOpen)
                editor.emplace (4, 2, plugin);

            reinterpret_cast<void* (*)()> (dlsym (module, "GetPluginFactory")) ();
        });
        ASSERT_TRUE (WIFSIGNALED (status)) << "exit status " << WEXITSTATUS (status);

        const auto run = rec::start (file);
        ASSERT_TRUE (run.crashed());
        const auto culprit = rec::findCulprit (run, sessionWith (crasher));
        ASSERT_TRUE (culprit.has_value());
        EXPECT_EQ (rec::describe (*culprit), editorOpen ? "Orvo Rack stopped inside \"Crasher\" (rack \"Keys\", slot 3) while its editor was open."
                                                        : "Orvo Rack stopped inside \"Crasher\" (rack \"Keys\", slot 3).");

        // In two slots and no editor open, it cannot be told which one it was.
        auto twice = sessionWith (crasher);
        twice.getChild (0).appendChild (orvo::test::slotTree (crasher, 0), nullptr);
        EXPECT_EQ (rec::findCulprit (run, twice).has_value(), editorOpen);
        rec::stop();
    }
}

TEST_F (FlightRecorderTest, TheCulpritsSlotIsBypassedAndHeldAndNothingElseChanges)
{
    auto session = sessionWith (xfade);
    session.getChild (1).appendChild (orvo::test::slotTree (describedPlugin ("delay"), 0), nullptr);

    const auto bypassed = rec::withCulpritBypassed (session, { 4, 2, "xfade", "Keys", xfade.createIdentifierString(), rec::Call::process });

    auto expected = session.createCopy();
    auto slot = expected.getChild (1).getChild (0);
    slot.setProperty ("bypass", true, nullptr);
    slot.setProperty ("bypassHeld", true, nullptr);
    EXPECT_TRUE (bypassed.isEquivalentTo (expected)) << bypassed.toXmlString();
}

//==============================================================================
// Pages of the mapped file that the disk has no room for would kill the process with SIGBUS
// when first written, at start or when a table grows mid-show, and the dying thread's record
// would blame the plug-in it was calling. The recorder reserves its pages first, or runs not
// at all; either way the next start blames nobody.
TEST_F (FlightRecorderTest, AFullDiskLeavesTheHostRunningAndBlamesNobody)
{
    struct Case { const char* what; const char* size; bool fullAtStart; };
    const Case cases[] {
        { "full at start", "64k", true },
        { "full once the recorder runs", "512k", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const SmallFilesystem disk (c.size);

        if (! disk.isMounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << strerror (errno);

        const auto onDisk = disk.getChildFile (rec::fileName);

        if (c.fullAtStart)
            disk.fill();

        const auto pid = fork();

        if (pid == 0)
        {
            rec::start (onDisk);
            const auto running = rec::isRunning();

            if (! c.fullAtStart)
                disk.fill();

            // Every table of the file written to its end, inside a plug-in call.
            const rec::CallScope call (4, 2, rec::pluginIndexFor (xfade), rec::Call::process);

            for (int i = 0; i < rec::maxPlugins; ++i)
                rec::pluginIndexFor (describedPlugin ("plug-in " + juce::String (i)));

            rec::recordBinariesSince ({}, 0);
            _exit (running ? 10 : 11);
        }

        int status = 0;
        waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, c.fullAtStart ? 11 : 10)
            << "runs with a recorder only when it has room";

        const auto run = rec::start (onDisk);
        EXPECT_FALSE (run.crashed());
        EXPECT_FALSE (rec::findCulprit (run, sessionWith (xfade)).has_value());
        EXPECT_EQ (rec::isRunning(), ! c.fullAtStart) << "the file's own space is reused";
        rec::stop();
    }
}
