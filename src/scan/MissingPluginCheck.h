#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace orvo::scan
{

/** Checks plug-ins that a show names but the known-plug-in list lacks (a show opened on
    another machine, or after the list was cleared): their files are scanned at once through
    the list's own scanner, the out-of-process one, as the plug-in manager's scan does. What
    the scan finds is added to the list, and a file whose scan crashes or hangs is excluded.

    The scans run one check after the other on a thread of the check's own, never on the
    message thread; whoever listens to the list sees the additions there as usual. A plug-in
    whose format is unknown or whose file no longer exists is not scanned. */
class MissingPluginCheck
{
public:
    /** What one check came to, counting each plug-in type once. */
    struct Outcome
    {
        int found = 0;      // now in the list and not excluded
        int notFound = 0;   // not there, not installed here, or excluded by its scan
    };

    /** Runs on the message thread when a check ends. */
    using Report = std::function<void (Outcome)>;

    /** Both are used from the check's thread while a check runs, and must outlive this. */
    MissingPluginCheck (juce::AudioPluginFormatManager&, juce::KnownPluginList&);

    /** Cancels the running check (the scanner gives up on its file) and waits for its thread;
        reports still to come are dropped. Message thread. */
    ~MissingPluginCheck();

    /** Checks these plug-ins after those already being checked; report runs once, later,
        on the message thread. Returns how many plug-in types will be scanned (0 when none
        can be). Message thread. */
    int check (const juce::Array<juce::PluginDescription>&, Report report);

    /** The status line while a check runs: "Checking 3 plug-ins of the session…". */
    static juce::String checkingNotice (int numPlugins);

    /** The status line when it ends: "Found 3 plug-ins of the session", "1 plug-in of the
        session could not be found", or "Found 2 plug-ins of the session, 1 could not be found". */
    static juce::String outcomeNotice (Outcome);

private:
    juce::AudioPluginFormat* formatOf (const juce::PluginDescription&) const;
    Outcome outcomeFor (const juce::StringArray& identifiers) const;

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPluginList;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // the posted reports hold it weakly
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MissingPluginCheck)
};

} // namespace orvo::scan
