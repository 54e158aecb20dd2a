/*
 * Keeps the show on disk and decides at start what to do with the session left by the last run.
 * start() reads the crash marker, then either loads the autosave or leaves an offer in recovery,
 * which answerRecovery() settles later. Loads from disk end in replaceSession(), which hands the
 * tree to the engine and tells the listener. Writes to the autosave go through autosave(), which
 * canAutosave() blocks while the offer is open or a load is running. autosaveProblem carries the
 * result of the last attempt over to the next one and to end().
 */
#include "SessionDocument.h"

#include "SessionFile.h"
#include "SettingsKeys.h"

#include <iostream>

namespace
{
// Gives "last-session.orvorack". fileExtension is an inline constant from an included header, so
// it is initialised before this one.
const juce::String autosaveName { "last-session" + orvo::session::fileExtension };
const juce::String crashMarkerName { "running.flag" };
} // namespace

SessionDocument::SessionDocument (RackEngine& engineToUse, juce::PropertiesFile& settingsToUse)
    : engine (engineToUse), settings (settingsToUse)
{
}

juce::File SessionDocument::autosaveFile() const
{
    return settings.getFile().getSiblingFile (autosaveName);
}

juce::File SessionDocument::crashMarkerFile() const
{
    return settings.getFile().getSiblingFile (crashMarkerName);
}

void SessionDocument::notice (const juce::String& text)
{
    if (onNotice != nullptr)
        onNotice (text);
}

//==============================================================================
void SessionDocument::start()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto crashed = crashMarkerFile().existsAsFile();
    // Must follow the check above: from here on the marker exists in every run, and a crash could
    // no longer be told from a normal start.
    takeCrashMarker();

    // Only the host of this folder writes there, and at start it writes nothing yet.
    orvo::session::removeCutWrites (autosaveFile(), juce::RelativeTime());

    // The stored path is empty when the show had no file, and an empty or relative path leaves
    // currentFile empty. The restore below doesn't touch currentFile, so the autosaved show keeps
    // the file remembered here.
    const auto savedFile = orvo::setting::currentFile.readFrom (settings);
    currentFile = juce::File::isAbsolutePath (savedFile) ? juce::File (savedFile) : juce::File();

    if (autosaveFile().existsAsFile())
    {
        if (crashed)
            askToRecover();
        else
            restoreAutosave (false);
    }

    // Reached without racks when there was no autosave, when it could not be read, or while the
    // crash question waits for its answer.
    if (engine.getRacks().isEmpty())
        engine.addRack ("Rack 1");
}

// A marker left by a crash counts as created too, since juce::File::create() succeeds on an
// existing file.
void SessionDocument::takeCrashMarker()
{
    // The marker stays behind when the process ends any other way than a normal exit.
    if (const auto made = crashMarkerFile().create(); made.failed())
    {
        const auto text = "No crash marker can be written in " + crashMarkerFile().getParentDirectory().getFullPathName()
                          + " (" + made.getErrorMessage() + "): a crash will not be noticed at the next start.";
        std::cerr << "Orvo Rack: " << text << std::endl;
        notice (text);
    }
}

void SessionDocument::end()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Quitting with the crash question unanswered keeps both the crashed session and the
    // marker, so that the next start asks again.
    if (recovery.has_value())
        return;

    autosave();

    if (autosaveProblem.isNotEmpty())
    {
        std::cerr << "Orvo Rack: the last autosave failed (" << autosaveProblem << "): the crash marker "
                  << crashMarkerFile().getFullPathName() << " stays, so that the next start asks before it reopens "
                  << autosaveFile().getFullPathName() << ", which holds an older state of the show." << std::endl;
        return;
    }

    // Goes last, so that a process dying during the autosave above still leaves the marker behind.
    crashMarkerFile().deleteFile();
}

//==============================================================================
void SessionDocument::askToRecover()
{
    // Nothing to offer when the autosave cannot be read.
    const auto read = orvo::session::readFile (autosaveFile());

    if (! read.session.isValid())
    {
        // recovery stays empty here, so no question is asked and autosaving isn't held back.
        orvo::setAsideUnreadableAutosave (autosaveFile(), read.problem);
        return;
    }

    // Only a crash signal the flight recorder caught, in a plug-in still in the session, names one.
    const auto culprit = orvo::recorder::findCulprit (orvo::recorder::lastRun(), read.session);

    if (culprit.has_value())
        std::cerr << "Orvo Rack: " << orvo::recorder::describe (*culprit) << std::endl;

    // From this assignment on canAutosave() is false, so the crashed session in the autosave file
    // isn't overwritten before the answer.
    recovery = orvo::offerRecovery (culprit, orvo::keepCrashedCopy (autosaveFile()), autosaveFile());
}

void SessionDocument::answerRecovery (orvo::RecoveryAnswer answer)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! recovery.has_value())
        return;

    // Copied out first, because the reset destroys the offer that holds it. The reset comes before
    // the restore so that callbacks run by the restore no longer see a pending question.
    const auto culprit = recovery->culprit;
    recovery.reset();

    // An answer that matches neither branch loads nothing: the rack made by start() stays, and
    // autosaving is possible again.
    if (answer == orvo::RecoveryAnswer::reloadWithoutCulprit && culprit.has_value())
        restoreAutosave (false, culprit);
    else if (answer == orvo::RecoveryAnswer::reload || answer == orvo::RecoveryAnswer::reloadBypassed)
        restoreAutosave (answer == orvo::RecoveryAnswer::reloadBypassed);
}

void SessionDocument::restoreAutosave (bool bypassAll, const std::optional<orvo::recorder::Culprit>& bypassOnly)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto read = orvo::session::readFile (autosaveFile());

    if (! read.session.isValid())
    {
        orvo::setAsideUnreadableAutosave (autosaveFile(), read.problem);
        return;
    }

    // A single culprit is bypassed in the session tree itself, while bypassAll is passed on as a
    // flag for the engine to apply.
    replaceSession (bypassOnly.has_value() ? orvo::recorder::withCulpritBypassed (read.session, *bypassOnly) : read.session,
                    bypassAll);
}

//==============================================================================
juce::String SessionDocument::open (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto read = orvo::session::readFile (file);

    // Anything but a session leaves the show as it is.
    if (! read.session.isValid())
        return read.problem;

    // Set before the replacement, so that onSessionReplaced already finds the new file.
    currentFile = file;
    replaceSession (read.session, false);

    if (read.fromNewerVersion)
        notice (file.getFileName() + " comes from a newer Orvo Rack: what this version does not know is kept and saved back.");

    return {};
}

void SessionDocument::replaceSession (const juce::ValueTree& session, bool bypassAll)
{
    // The engine may call back after this object is gone. The weak pointer expires together with
    // alive, and it is tested first, so that no member is reached through a dangling this.
    engine.loadSession (session, [this, token = std::weak_ptr<bool> (alive)] (juce::StringArray failures)
    {
        if (! token.expired() && onSessionLoaded != nullptr)
            onSessionLoaded (failures);
    }, bypassAll);

    if (onSessionReplaced != nullptr)
        onSessionReplaced();
}

juce::String SessionDocument::save (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A session still creating its plug-ins would be written without them.
    if (engine.isLoadingSession())
        return "The session's plug-ins are still loading: save again once they have all arrived.";

    if (const auto problem = orvo::session::writeFile (engine.getSession(), file); problem.isNotEmpty())
        return problem;

    // Precedes the autosave below, which stores this path in the settings. A failure of that
    // autosave is reported by notice() and not returned, as the user's own file is already
    // written.
    currentFile = file;

    if (onCurrentFileChanged != nullptr)
        onCurrentFileChanged();

    autosave();
    return {};
}

void SessionDocument::startNew()
{
    JUCE_ASSERT_MESSAGE_THREAD

    engine.clearSession();
    engine.addRack ("Rack 1");
    currentFile = juce::File();

    if (onSessionReplaced != nullptr)
        onSessionReplaced();

    if (onCurrentFileChanged != nullptr)
        onCurrentFileChanged();
}

//==============================================================================
bool SessionDocument::canAutosave() const
{
    // Asked by autosave() itself as well as by the tick, so the direct calls from save() and end()
    // are held back too.
    return ! recovery.has_value() && ! engine.isLoadingSession();
}

void SessionDocument::tickAutosave()
{
    // The counters are ticked even while autosaving is blocked, and are told so.
    if (counters.tick (canAutosave()))
        autosave();
}

void SessionDocument::autosave()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! canAutosave())
        return;

    // A failed write leaves the previous autosave whole.
    const auto problem = orvo::session::writeFile (engine.getSession(), autosaveFile());

    if (problem.isNotEmpty())
    {
        // Logged on the first failure of a row only, while the notice below repeats. Three
        // failures and then a success give one failure line, three notices and one "works again"
        // line.
        if (autosaveProblem.isEmpty())
            std::cerr << "Orvo Rack: the autosave " << autosaveFile().getFullPathName() << " failed: " << problem << std::endl;

        // Problems may end in a full stop of their own: "The file could not be replaced." becomes
        // "Autosave failed: The file could not be replaced. Trying again."
        notice ("Autosave failed: " + problem.trimCharactersAtEnd (".") + ". Trying again.");
        // Counts as a fresh change, which makes the autosave due again without an edit by the
        // user.
        counters.changed();
    }
    else if (autosaveProblem.isNotEmpty())
    {
        std::cerr << "Orvo Rack: the autosave works again." << std::endl;
    }

    // Assigned only after the comparisons above, which need the previous result.
    autosaveProblem = problem;
    orvo::setting::currentFile.writeTo (settings, currentFile.getFullPathName());
    settings.saveIfNeeded();
}
