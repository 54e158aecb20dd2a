#pragma once

#include "Coordinator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>

namespace orvo::scan
{

/** The custom scanner of the host's known-plug-in list: every file or identifier the list
    wants scanned is handed to a scanner child (this executable in scanner mode), so that a
    plug-in that crashes or hangs while being scanned takes down only the child.

    One child serves a whole scan, one request at a time. A child that dies, cannot be
    started or reached, or gives no answer within 45 seconds is ended, the file is reported
    through onSkipped and counted as not scanned (so the list excludes it), and the next
    file starts a new child. The framework calls findPluginTypesFor on its scanning thread
    and scanFinished when the directory scan ends. */
class OutOfProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** Called once for every file that could not be scanned, with noResponse true when the
        child did not answer in time and false when it died, could not be started or could
        not be reached. Runs on the scanning thread with the scanner's lock held: it must not
        block, only post (e.g. with MessageManager::callAsync). */
    using SkipAction = std::function<void (const juce::String& fileOrIdentifier, bool noResponse)>;

    /** The child is started from executable, by default this process's own executable. */
    explicit OutOfProcessScanner (SkipAction skipAction,
                                  juce::File executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    ~OutOfProcessScanner() override;

    /** Asks the child which types the file or identifier holds. True when it was scanned
        (result holds what was found, maybe nothing), also when the scan was cancelled;
        false when it was skipped. Scanning thread. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the child; called when a directory scan ends. Any thread. */
    void scanFinished() override;

    /** How long the child may take over one file before it counts as hung. */
    static constexpr juce::uint32 responseTimeLimitMs = 45000;

private:
    SkipAction onSkipped;
    juce::File executable;
    std::mutex mutex;
    std::unique_ptr<Coordinator> coordinator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutOfProcessScanner)
};

/** The status-line notice for a file the scanner skipped: "Skipped (no response): " or
    "Skipped (crashed during scan): " and the file's name without its extension. */
juce::String skipNotice (const juce::String& fileOrIdentifier, bool noResponse);

} // namespace orvo::scan
