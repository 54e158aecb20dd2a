// The scanner child's worker, run inside the test process without a connection: which
// requests it scans where. Only working plug-ins are ever scanned here.

#include "scan/ScannerWorker.h"
#include "plugins/TestPlugins.h"
#include "scan/Coordinator.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct WorkerScanCase
{
    const char* name;
    const char* formatName;
    bool fromMessageThread;     // the test's main thread is the message thread
    bool onMessageThread;       // the caller says it may run plug-in code
    bool expectedDone;
    int expectedTypes;
};

class WorkerScan : public testing::TestWithParam<WorkerScanCase> {};

const WorkerScanCase workerScanCases[] = {
    // The default formats do not need a free message thread, so they create plug-ins on
    // it: a request that arrives on the connection thread waits for the message thread,
    // where the deferred scan runs.
    { "Vst3OnConnectionThreadIsDeferred", "VST3",            false, false, false, 0 },
    { "Vst3WhenDeferredIsScanned",        "VST3",            true,  true,  true,  1 },
    { "Vst3OnMessageThreadIsScanned",     "VST3",            true,  false, true,  1 },
    { "UnknownFormatIsDoneAndEmpty",      "Orvo No Format",  false, false, true,  0 },
    { "FormatNameIsCaseSensitive",        "vst3",            false, false, true,  0 },
};
} // namespace

TEST_P (WorkerScan, ScansWhereThePluginMayRun)
{
    const auto& c = GetParam();
    const auto file = orvo::test::plugins::bundle (orvo::test::plugins::gain).getFullPathName();
    orvo::scan::Worker worker ({});
    const auto request = orvo::scan::Coordinator::makeRequest (c.formatName, file);

    bool done = false;
    juce::OwnedArray<juce::PluginDescription> results;
    const auto scan = [&] { results = worker.scan (request, done, c.onMessageThread); };

    if (c.fromMessageThread)
        scan();
    else
        std::thread (scan).join();

    EXPECT_EQ (done, c.expectedDone);
    ASSERT_EQ (results.size(), c.expectedTypes);

    for (auto* description : results)
    {
        EXPECT_EQ (description->name, orvo::test::plugins::gain);
        EXPECT_EQ (description->pluginFormatName, "VST3");
        EXPECT_EQ (description->fileOrIdentifier, file);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, WorkerScan, testing::ValuesIn (workerScanCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Worker, LosingTheConnectionRunsTheGivenAction)
{
    int calls = 0;
    orvo::scan::Worker worker ([&calls] { ++calls; });

    worker.handleConnectionLost();
    EXPECT_EQ (calls, 1);
}
