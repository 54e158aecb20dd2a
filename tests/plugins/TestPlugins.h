#pragma once

// The plug-in binaries that tests/plugins/ builds, for tests that scan or load real plug-ins.
// Everything lives under ORVO_TEST_PLUGIN_DIR (<build>/test-plugins), which the build defines
// for the test runner:
//   vst3/  every bundle below, "<name>.vst3";
//   many/  copyCount copies of pass under the names copyName (1 ... copyCount), present only
//          after the target orvo_test_plugin_copies has been built.
// Bundle names are also the plug-in names that a scan reports.

#include "TestPluginProcessor.h"

#include <juce_core/juce_core.h>

#ifndef ORVO_TEST_PLUGIN_DIR
 #error "ORVO_TEST_PLUGIN_DIR must name the folder of the test plug-ins"
#endif

namespace orvo::test::plugins
{
//==============================================================================
// Working VST3 plug-ins (JUCE plug-ins; processBlock never allocates nor locks).

/** Stereo; multiplies by its one parameter "Gain" (0 to 1, default 1), which is also its whole
    saved state. Has an editor. Manufacturer "Test Audio Works". */
constexpr const char* gain = "Orvo Test Gain";

/** Stereo pass-through that reports latencySamples once prepared. */
constexpr const char* latency = "Orvo Test Latency";

/** Mono in, mono out, and accepts no other layout; pass-through. */
constexpr const char* mono = "Orvo Test Mono";

/** Stereo main input and output plus a stereo side-chain input (second input bus, enabled by
    default, may be disabled); passes the main input through. */
constexpr const char* sideChain = "Orvo Test Sidechain";

/** No input bus, stereo output filled with generatorLevel. */
constexpr const char* generator = "Orvo Test Generator";

/** Stereo pass-through whose manufacturer is "Orvo Design". */
constexpr const char* pass = "Orvo Test Pass";

/** Stereo pass-through without an editor. */
constexpr const char* noEditor = "Orvo Test No Editor";

/** Stereo pass-through whose createEditor and setStateInformation throw std::runtime_error.
    Through the framework's VST3 host, hasEditor throws as well: it creates a view to answer. */
constexpr const char* thrower = "Orvo Test Thrower";

/** Stereo pass-through whose state is the number of blocks it has processed since it was
    created, as a little-endian int64; it ignores a state given to it. */
constexpr const char* counter = "Orvo Test Counter";

/** Stereo pass-through that dies of SIGSEGV in its processBlock once it has processed
    crashAfterBlocks blocks. Never process it in the test runner. */
constexpr const char* processCrasher = "Orvo Test Process Crasher";
using orvo::testplugin::crashAfterBlocks;

/** Stereo pass-through that dies of SIGSEGV when its editor is created. Never open its
    editor in the test runner. */
constexpr const char* editorCrasher = "Orvo Test Editor Crasher";

constexpr const char* manufacturer = "Test Audio Works";   // of all but pass
constexpr const char* passManufacturer = "Orvo Design";
constexpr int latencySamples = 128;
constexpr float generatorLevel = 0.25f;

//==============================================================================
// Broken modules: never scan or load them in the test runner, only in a child process.

/** Dies of SIGSEGV when the host asks for its factory. */
constexpr const char* crashOnScan = "Orvo Test Crash";

/** Never returns when the host asks for its factory. */
constexpr const char* hangOnScan = "Orvo Test Hang";

/** Ends the process with exit status 3 when the host asks for its factory. */
constexpr const char* exitOnScan = "Orvo Test Exit";

//==============================================================================
/** How many copies of pass the target orvo_test_plugin_copies makes. */
constexpr int copyCount = 20;

inline juce::File folder()              { return juce::File (ORVO_TEST_PLUGIN_DIR); }

/** The folder that holds every bundle above (and nothing else). */
inline juce::File vst3Folder()          { return folder().getChildFile ("vst3"); }

/** The folder of the copies of pass. */
inline juce::File manyFolder()          { return folder().getChildFile ("many"); }

/** The bundle of one of the plug-ins above, e.g. bundle (gain). */
inline juce::File bundle (const char* name)
{
    return vst3Folder().getChildFile (juce::String (name) + ".vst3");
}

/** The shared library inside a bundle, where the framework's VST3 host looks for it. */
inline juce::File binaryOf (const juce::File& bundleFolder)
{
    return bundleFolder.getChildFile ("Contents/x86_64-linux")
                       .getChildFile (bundleFolder.getFileNameWithoutExtension() + ".so");
}

/** The name of copy number index (1 to copyCount): "Orvo Test Pass 01" ... */
inline juce::String copyName (int index)
{
    return juce::String (pass) + " " + juce::String (index).paddedLeft ('0', 2);
}

/** The bundle of copy number index (1 to copyCount). */
inline juce::File copyBundle (int index)
{
    return manyFolder().getChildFile (copyName (index) + ".vst3");
}
} // namespace orvo::test::plugins
