// Scans through real scanner children started from the host executable, with the good and
// the broken test plug-ins and with plug-ins installed from the distribution.

#include "plugins/TestPlugins.h"
#include "support/ScanFixtures.h"

#include <gtest/gtest.h>

#include <map>

using orvo::test::SkipRecord;
namespace plugins = orvo::test::plugins;

namespace
{
/** A known-plug-in list with the out-of-process scanner installed, and what it skipped. */
struct ScanFixture
{
    explicit ScanFixture (const juce::File& executable = orvo::test::hostExecutable())
    {
        list.setCustomScanner (std::make_unique<orvo::scan::OutOfProcessScanner> (skips.action(), executable));
        formats.addDefaultFormats();
    }

    juce::AudioPluginFormat& format (const juce::String& name)
    {
        for (auto* f : formats.getFormats())
            if (f->getName() == name)
                return *f;

        throw std::runtime_error ("no format " + name.toStdString());
    }

    /** Scans one file or identifier on a scanning thread; returns the types found. */
    juce::OwnedArray<juce::PluginDescription> scan (const juce::String& fileOrIdentifier, const juce::String& formatName = "VST3")
    {
        juce::OwnedArray<juce::PluginDescription> found;
        auto& f = format (formatName);
        orvo::test::runOnScanningThread ([&] { list.scanAndAddFile (fileOrIdentifier, false, found, f); });
        return found;
    }

    juce::StringArray listedNames() const
    {
        juce::StringArray names;

        for (auto& type : list.getTypes())
            names.add (type.name);

        return names;
    }

    /** The "id" of every "BLACKLISTED" element of the list's saved form. */
    juce::StringArray savedExclusions() const
    {
        juce::StringArray ids;

        if (auto xml = list.createXml())
            for (auto* element : xml->getChildWithTagNameIterator ("BLACKLISTED"))
                ids.add (element->getStringAttribute ("id"));

        return ids;
    }

    SkipRecord skips;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList list;
};

/** A format the scanner child does not have. It is never asked to scan anything itself. */
class UnknownFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override                                           { return "Orvo Unknown Format"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override              { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override    { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override            { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override             { return true; }
    bool canScanForPlugins() const override                                         { return true; }
    bool isTrivialToScan() const override                                           { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override                     { return {}; }

private:
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (nullptr, "not a real format");
    }
};
} // namespace

//==============================================================================
// The whole folder, as the plug-in manager's scan goes through it: the only test that
// waits out the time limit for the hanging plug-in.
TEST (OutOfProcessScanner, FolderScanListsTheGoodAndExcludesTheBrokenPlugins)
{
    const auto zombiesBefore = orvo::test::zombieChildren();
    ScanFixture fixture;

    // The expected skip for each broken bundle: no response for the one that hangs.
    const std::map<juce::String, bool> broken { { plugins::crashOnScan, false },
                                                { plugins::hangOnScan,  true  },
                                                { plugins::exitOnScan,  false } };
    const juce::StringArray good { plugins::gain, plugins::latency, plugins::mono, plugins::sideChain,
                                   plugins::generator, plugins::pass, plugins::noEditor, plugins::thrower,
                                   plugins::counter, plugins::processCrasher, plugins::editorCrasher };

    {
        juce::PluginDirectoryScanner directoryScanner (fixture.list, fixture.format ("VST3"),
                                                       juce::FileSearchPath (plugins::vst3Folder().getFullPathName()),
                                                       true, {}, true);
        orvo::test::runOnScanningThread ([&]
                                        {
                                            juce::String name;

                                            while (directoryScanner.scanNextFile (true, name))
                                            {
                                            }
                                        });
        // Destroying the directory scanner ends the scan and with it the scanner child.
    }

    const auto listed = fixture.listedNames();

    for (auto& name : good)
        EXPECT_TRUE (listed.contains (name)) << name;

    EXPECT_EQ (listed.size(), good.size());

    const auto exclusions = fixture.savedExclusions();
    std::map<juce::String, bool> skipped;

    for (auto& skip : fixture.skips.takeSkips())
        skipped[skip.fileOrIdentifier] = skip.noResponse;

    for (auto& [name, noResponse] : broken)
    {
        const auto path = plugins::bundle (name.toRawUTF8()).getFullPathName();

        EXPECT_FALSE (listed.contains (name)) << name;
        EXPECT_TRUE (exclusions.contains (path)) << name;
        ASSERT_EQ (skipped.count (path), 1u) << name;
        EXPECT_EQ (skipped[path], noResponse) << name;
        EXPECT_TRUE (fixture.skips.notices().contains ((noResponse ? "Skipped (no response): " : "Skipped (crashed during scan): ") + name))
            << name;
    }

    EXPECT_EQ (skipped.size(), broken.size());
    EXPECT_EQ (fixture.skips.notices().size(), (int) broken.size());
    EXPECT_EQ (exclusions.size(), (int) broken.size());

    EXPECT_TRUE (orvo::test::scannerChildren().isEmpty());
    EXPECT_EQ (orvo::test::zombieChildren(), zombiesBefore);
}

// File by file: one child serves every file until one of them takes it down; the next file
// gets a new child, and the end of the scan leaves no process behind.
TEST (OutOfProcessScanner, OneChildServesTheScanAndANewOneFollowsEachFailure)
{
    const auto zombiesBefore = orvo::test::zombieChildren();
    ScanFixture fixture;

    struct Step
    {
        const char* bundle;
        bool listed;
        bool sameChildAsBefore;     // false: a new child (or, after a failure, none)
    };

    const Step steps[] = { { plugins::gain,        true,  false },
                           { plugins::pass,        true,  true  },
                           { plugins::crashOnScan, false, false },
                           { plugins::mono,        true,  false },
                           { plugins::exitOnScan,  false, false },
                           { plugins::generator,   true,  false },
                           { plugins::latency,     true,  true  } };

    juce::Array<int> previousChildren;

    for (auto& step : steps)
    {
        const auto path = plugins::bundle (step.bundle).getFullPathName();
        const auto found = fixture.scan (path);
        const auto children = orvo::test::scannerChildren();

        EXPECT_EQ (found.size(), step.listed ? 1 : 0) << step.bundle;
        EXPECT_EQ (fixture.list.getBlacklistedFiles().contains (path), ! step.listed) << step.bundle;
        // A failure ends the child at once; otherwise one child runs.
        EXPECT_EQ (children.size(), step.listed ? 1 : 0) << step.bundle;

        if (step.listed)
        {
            EXPECT_EQ (children == previousChildren, step.sameChildAsBefore) << step.bundle;
        }

        const auto skips = fixture.skips.takeSkips();
        ASSERT_EQ (skips.size(), step.listed ? 0u : 1u) << step.bundle;

        if (! step.listed)
        {
            EXPECT_EQ (skips[0].fileOrIdentifier, path);
            EXPECT_FALSE (skips[0].noResponse);
        }

        previousChildren = children;
    }

    EXPECT_EQ (fixture.skips.notices(), juce::StringArray ("Skipped (crashed during scan): " + juce::String (plugins::crashOnScan),
                                                         "Skipped (crashed during scan): " + juce::String (plugins::exitOnScan)));

    fixture.list.scanFinished();
    EXPECT_TRUE (orvo::test::scannerChildren().isEmpty());
    EXPECT_EQ (orvo::test::zombieChildren(), zombiesBefore);
}

TEST (OutOfProcessScanner, AFormatTheChildDoesNotHaveGetsAnEmptyList)
{
    ScanFixture fixture;
    UnknownFormat format;
    const auto path = plugins::bundle (plugins::gain).getFullPathName();
    juce::OwnedArray<juce::PluginDescription> found;

    orvo::test::runOnScanningThread ([&] { fixture.list.scanAndAddFile (path, false, found, format); });

    EXPECT_EQ (found.size(), 0);
    EXPECT_EQ (fixture.list.getNumTypes(), 0);
    EXPECT_TRUE (fixture.list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (fixture.skips.takeSkips().empty());

    // The child answered and is still there for the next file.
    EXPECT_EQ (orvo::test::scannerChildren().size(), 1);
    EXPECT_EQ (fixture.scan (path).size(), 1);
}

// A child that cannot be started or never connects: the file is skipped as crashed and the
// process that was started is gone.
TEST (OutOfProcessScanner, AChildThatCannotBeReachedSkipsTheFile)
{
    const auto zombiesBefore = orvo::test::zombieChildren();

    // One that does not exist, and one that runs but never connects.
    for (auto& executable : { juce::File::getCurrentWorkingDirectory().getChildFile ("no-such-orvorack"),
                              juce::File ("/bin/true") })
    {
        ScanFixture fixture (executable);
        const auto path = plugins::bundle (plugins::gain).getFullPathName();

        EXPECT_EQ (fixture.scan (path).size(), 0) << executable.getFullPathName();
        EXPECT_TRUE (fixture.list.getBlacklistedFiles().contains (path));

        const auto skips = fixture.skips.takeSkips();
        ASSERT_EQ (skips.size(), 1u);
        EXPECT_EQ (skips[0].fileOrIdentifier, path);
        EXPECT_FALSE (skips[0].noResponse);
    }

    EXPECT_TRUE (orvo::test::scannerChildren().isEmpty());
    EXPECT_EQ (orvo::test::zombieChildren(), zombiesBefore);
}

// Cancelling while the child hangs returns at once with nothing; the end of the scan then
// has to kill the hung child, which never handles the framework's kill message.
TEST (OutOfProcessScanner, CancellingReturnsAtOnceAndTheEndOfTheScanKillsTheHungChild)
{
    const auto zombiesBefore = orvo::test::zombieChildren();
    ScanFixture fixture;
    const auto path = plugins::bundle (plugins::hangOnScan).getFullPathName();
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> scanReturned { false };

    juce::ThreadPool pool (1);
    pool.addJob ([&]
                 {
                     fixture.list.scanAndAddFile (path, false, found, fixture.format ("VST3"));
                     scanReturned = true;
                 });

    // Let the child get stuck inside the plug-in.
    for (int i = 0; i < 500 && orvo::test::scannerChildren().isEmpty(); ++i)
        juce::Thread::sleep (20);

    ASSERT_EQ (orvo::test::scannerChildren().size(), 1);
    juce::Thread::sleep (500);
    EXPECT_FALSE (scanReturned);
    EXPECT_TRUE (pool.removeAllJobs (true, 10000));
    EXPECT_TRUE (scanReturned);

    EXPECT_EQ (found.size(), 0);
    EXPECT_TRUE (fixture.list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (fixture.skips.takeSkips().empty());
    EXPECT_EQ (orvo::test::scannerChildren().size(), 1);

    fixture.list.scanFinished();
    EXPECT_TRUE (orvo::test::scannerChildren().isEmpty());
    EXPECT_EQ (orvo::test::zombieChildren(), zombiesBefore);
}

// Plug-ins installed from the distribution, named by their LV2 URIs: the child lists them
// as the format lists them in process.
TEST (OutOfProcessScanner, ListsInstalledLv2PluginsByTheirIdentifiers)
{
    ScanFixture fixture;
    auto& lv2 = fixture.format ("LV2");

    for (auto* uri : { "http://drobilla.net/plugins/mda/Delay", "http://gareus.org/oss/lv2/fil4#stereo" })
    {
        juce::OwnedArray<juce::PluginDescription> inProcess;
        lv2.findAllTypesForFile (inProcess, uri);
        ASSERT_EQ (inProcess.size(), 1) << uri << " is not installed";

        const auto found = fixture.scan (uri, "LV2");
        ASSERT_EQ (found.size(), 1) << uri;

        const auto& expected = *inProcess[0];
        const auto& actual = *found[0];
        EXPECT_EQ (actual.fileOrIdentifier, uri);
        EXPECT_EQ (actual.pluginFormatName, "LV2");
        EXPECT_EQ (actual.name, expected.name);
        EXPECT_EQ (actual.manufacturerName, expected.manufacturerName);
        EXPECT_EQ (actual.category, expected.category);
        EXPECT_EQ (actual.uniqueId, expected.uniqueId);
        EXPECT_EQ (actual.numInputChannels, expected.numInputChannels);
        EXPECT_EQ (actual.numOutputChannels, expected.numOutputChannels);
        EXPECT_EQ (actual.isInstrument, expected.isInstrument);
        EXPECT_TRUE (actual.isDuplicateOf (expected));
    }

    EXPECT_EQ (fixture.list.getNumTypes(), 2);
    EXPECT_TRUE (fixture.skips.takeSkips().empty());
}
