// The price of scanning out of process: 20 plug-in files (copies of one working bundle) scanned through the scanner child
// (one child for the whole scan, its start and its end included) against the same files
// scanned in this process. Target: at most 1.5 times the in-process time.

#include "plugins/TestPlugins.h"
#include "scan/OutOfProcessScanner.h"

#include <benchmark/benchmark.h>

namespace
{
namespace plugins = orvo::test::plugins;

constexpr int numFiles = plugins::copyCount;

/** Makes numFiles copies of the working test bundle in folder, each under its own bundle
    name with the binary inside renamed to match, and returns their paths. */
juce::StringArray copyBundles (const juce::File& folder, const juce::String& prefix)
{
    const auto source = plugins::bundle (plugins::pass);
    juce::StringArray paths;

    for (int i = 1; i <= numFiles; ++i)
    {
        const auto bundle = folder.getChildFile (prefix + " " + juce::String (i).paddedLeft ('0', 2) + ".vst3");
        const auto binary = plugins::binaryOf (bundle);

        binary.getParentDirectory().createDirectory();
        plugins::binaryOf (source).copyFileTo (binary);
        paths.add (bundle.getFullPathName());
    }

    return paths;
}

/** The copies that the test plug-in build makes, or copies of our own when they are
    missing (then kept in a temporary folder until the benchmark ends). */
juce::StringArray manyBundles (std::unique_ptr<juce::TemporaryFile>& ownCopies)
{
    juce::StringArray paths;

    for (int i = 1; i <= numFiles; ++i)
        if (plugins::copyBundle (i).isDirectory())
            paths.add (plugins::copyBundle (i).getFullPathName());

    if (paths.size() == numFiles)
        return paths;

    ownCopies = std::make_unique<juce::TemporaryFile> ("orvorack-scan-bench");
    ownCopies->getFile().createDirectory();
    return copyBundles (ownCopies->getFile(), plugins::pass);
}

void checkFound (benchmark::State& state, int found)
{
    if (found != numFiles)
        state.SkipWithError ("not every copy was found: are the test plug-ins built?");
}
} // namespace

// Every iteration is one whole scan: the child is started by the first file and ended by
// scanFinished, as in a scan from the plug-in manager.
static void scanOutOfProcess (benchmark::State& state)
{
    std::unique_ptr<juce::TemporaryFile> ownCopies;
    const auto files = manyBundles (ownCopies);
    juce::VST3PluginFormat format;
    orvo::scan::OutOfProcessScanner scanner ({}, juce::File (ORVO_HOST_EXECUTABLE));
    int found = 0;

    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> results;

        for (auto& file : files)
            scanner.findPluginTypesFor (format, results, file);

        scanner.scanFinished();
        found = results.size();
    }

    checkFound (state, found);
}

// The framework keeps every module it has loaded for the rest of the process, so a file is
// only really scanned the first time: each iteration scans fresh copies (made while the
// clock is stopped).
static void scanInProcess (benchmark::State& state)
{
    juce::TemporaryFile folder ("orvorack-scan-bench");
    folder.getFile().createDirectory();
    juce::VST3PluginFormat format;
    int iteration = 0, found = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto files = copyBundles (folder.getFile(), "Orvo Test Pass " + juce::String (++iteration));
        state.ResumeTiming();

        juce::OwnedArray<juce::PluginDescription> results;

        for (auto& file : files)
            format.findAllTypesForFile (results, file);

        found = results.size();
    }

    checkFound (state, found);
}

BENCHMARK (scanOutOfProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (scanInProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
