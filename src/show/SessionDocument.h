#pragma once

#include "AutosaveCounters.h"
#include "CrashRecovery.h"
#include "engine/RackEngine.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

/** The show's session document: the current file, NEW / OPEN / SAVE / SAVE AS, the
    continuous autosave beside the settings file, the crash marker and the decision what to
    offer after a crash. It works on the engine and the settings and asks nobody: the window
    asks the user (file choosers, the crash question, "close the show?"), hands the answer
    here and shows the alerts for the problems returned; status lines come through onNotice.

    The autosave is held back while the crash question is open (the file still holds the
    crashed session) and while a load is creating plug-ins (the engine does not hold the
    whole session yet). An autosave that fails is said at once and tried again 2 s later;
    while it fails, a quit keeps the crash marker, so that the next start asks before it
    replaces anything rather than silently reopening the older show.

    Message thread only, everything here. */
class SessionDocument
{
public:
    /** The files live beside the settings file. */
    SessionDocument (RackEngine&, juce::PropertiesFile& settings);

    /** After every NEW, OPEN and autosave restore, once the engine holds the new racks
        (its plug-ins may still be on their way): the show's current scene and chase belong
        to the session that went. */
    std::function<void()> onSessionReplaced;

    /** Once the plug-ins of an OPEN or a restore have all arrived, with one line for each
        that could not be loaded. */
    std::function<void (const juce::StringArray& failures)> onSessionLoaded;

    /** The current file changed (SAVE AS, OPEN, NEW). */
    std::function<void()> onCurrentFileChanged;

    /** A line for the status line: autosave failures, a file from a newer version, no crash marker. */
    std::function<void (const juce::String&)> onNotice;

    /** At start: takes the crash marker and restores the autosave, or, after a crash, keeps
        a copy of it and decides the crash question (pendingRecovery); an autosave that
        cannot be read is set aside. Ends with at least one rack. */
    void start();

    /** At a normal quit: writes the last autosave and removes the crash marker, unless the
        crash question is still open or the autosave failed. */
    void end();

    /** The crash question the start decided, until it is answered. */
    const std::optional<orvo::RecoveryOffer>& pendingRecovery() const noexcept   { return recovery; }

    /** Acts on the answer to the crash question. */
    void answerRecovery (orvo::RecoveryAnswer);

    /** Loads the autosaved session, with every plug-in bypassed before it first runs if asked,
        or with only the culprit bypassed (and held so). An unreadable autosave is set aside. */
    void restoreAutosave (bool bypassAll, const std::optional<orvo::recorder::Culprit>& bypassOnly = std::nullopt);

    /** OPEN: replaces the show with the session in the file and makes it the current file.
        Returns why the file is not a session (the show is then left as it is), or nothing. */
    juce::String open (const juce::File&);

    /** SAVE and SAVE AS: writes the session to the file and makes it the current file.
        Returns why it failed (nothing changes then), or nothing. */
    juce::String save (const juce::File&);

    /** NEW: one empty rack, no file. The global mute stays as it was. */
    void startNew();

    /** A change to the session: the autosave follows 2 s after the last one. */
    void changed()      { counters.changed(); }

    /** One tick of the periodic refresh: autosaves when that is due and possible. */
    void tickAutosave();

    /** Writes the autosave and remembers the current file in the settings, unless the crash
        question is open or a load is still creating plug-ins. */
    void autosave();

    juce::File getCurrentFile() const   { return currentFile; }

    /** Makes a file current without reading or writing it, as the tests set up a show. */
    void setCurrentFile (const juce::File& file)    { currentFile = file; }
    juce::File autosaveFile() const;
    juce::File crashMarkerFile() const;

    /** The autosave's counters, which the tests read and reset. */
    AutosaveCounters& autosaveCounters() noexcept   { return counters; }

private:
    bool canAutosave() const;
    void replaceSession (const juce::ValueTree&, bool bypassAll);
    void takeCrashMarker();
    void askToRecover();
    void notice (const juce::String&);

    RackEngine& engine;
    juce::PropertiesFile& settings;
    juce::File currentFile;
    AutosaveCounters counters;
    std::optional<orvo::RecoveryOffer> recovery;   // the crash question, until it is answered
    juce::String autosaveProblem;                  // why the last autosave failed; empty when it worked
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // for loads that complete after this is gone

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionDocument)
};
