/*
 * Splits a list of wanted plug-ins into what is worth scanning and what is to be judged
 * afterwards. The message thread does the filtering and queues one job per check; the job scans
 * the files into the known-plug-in list and then posts back to the message thread. There the
 * outcome is read from the list itself, not from the scan results, so plug-ins filtered out
 * earlier are judged too.
 */
#include "MissingPluginCheck.h"

#include <utility>
#include <vector>

namespace orvo::scan
{

namespace
{
/** "1 plug-in" or "3 plug-ins". */
juce::String plugins (int count)
{
    return juce::String (count) + (count == 1 ? " plug-in" : " plug-ins");
}
} // namespace

MissingPluginCheck::MissingPluginCheck (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list)
    : formatManager (formats), knownPluginList (list)
{
}

MissingPluginCheck::~MissingPluginCheck()
{
    JUCE_ASSERT_MESSAGE_THREAD

    alive.reset();
    // The job uses this object, so the wait has no time limit (-1). Passing true makes shouldExit
    // return true in the running job; queued jobs are removed unrun.
    pool.removeAllJobs (true, -1);
}

int MissingPluginCheck::check (const juce::Array<juce::PluginDescription>& descriptions, Report report)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray identifiers, files;
    std::vector<std::pair<juce::String, juce::AudioPluginFormat*>> scans;
    int numScanned = 0;

    // The format's look-ups read only the file system or the format's own index of
    // installed plug-ins: they run no plug-in code. The first one also refuses what is no
    // path or identifier of the format (a damaged file), which the second would take as one.
    for (const auto& description : descriptions)
    {
        // Recorded before the filters below, so a plug-in that is not installed still counts in
        // the outcome.
        if (! identifiers.addIfNotAlreadyThere (description.createIdentifierString()))
            continue;

        auto* format = formatOf (description);

        if (format == nullptr || ! format->fileMightContainThisPluginType (description.fileOrIdentifier)
             || ! format->doesPluginStillExist (description))
            continue;

        // Counts types, not files: three types in one file add 3 here but only one entry to scans.
        ++numScanned;

        if (files.addIfNotAlreadyThere (description.fileOrIdentifier))
            scans.emplace_back (description.fileOrIdentifier, format);
    }

    // Queued even when scans is empty, so that the report still comes.
    pool.addJob ([this, scans, identifiers, report = std::move (report), weakAlive = std::weak_ptr<bool> (alive)]
    {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

        for (const auto& [file, format] : scans)
        {
            if (job->shouldExit())
                break;

            // A file the list already holds is not scanned again: it gave what it has.
            juce::OwnedArray<juce::PluginDescription> found;
            knownPluginList.scanAndAddFile (file, true, found, *format);
        }

        // Ends the scanner child that served this job; a later check starts its own.
        knownPluginList.scanFinished();

        juce::MessageManager::callAsync ([this, weakAlive, identifiers, report]
        {
            // This runs on the message thread, as the destructor does, so the object cannot go
            // away between the test and the report.
            if (weakAlive.lock() != nullptr)
                report (outcomeFor (identifiers));
        });
    });

    return numScanned;
}

juce::AudioPluginFormat* MissingPluginCheck::formatOf (const juce::PluginDescription& description) const
{
    for (auto* format : formatManager.getFormats())
        if (format->getName() == description.pluginFormatName)
            return format;

    return nullptr;
}

MissingPluginCheck::Outcome MissingPluginCheck::outcomeFor (const juce::StringArray& identifiers) const
{
    Outcome outcome;

    for (const auto& identifier : identifiers)
    {
        const auto listed = knownPluginList.getTypeForIdentifierString (identifier);

        // A file may be listed from an earlier scan and excluded since; that counts as not found.
        if (listed != nullptr && ! knownPluginList.getBlacklistedFiles().contains (listed->fileOrIdentifier))
            ++outcome.found;
        else
            ++outcome.notFound;
    }

    return outcome;
}

juce::String MissingPluginCheck::checkingNotice (int numPlugins)
{
    return "Checking " + plugins (numPlugins) + " of the session" + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

juce::String MissingPluginCheck::outcomeNotice (Outcome outcome)
{
    // Tested first, so an outcome of 0 and 0 reads "Found 0 plug-ins of the session".
    if (outcome.notFound == 0)
        return "Found " + plugins (outcome.found) + " of the session";

    if (outcome.found == 0)
        return plugins (outcome.notFound) + " of the session could not be found";

    return "Found " + plugins (outcome.found) + " of the session, " + juce::String (outcome.notFound) + " could not be found";
}

} // namespace orvo::scan
