// Session files, the continuous autosave, the crash marker with its recovery dialog, the
// NEW / OPEN / SAVE / SAVE AS commands and the window title. Message thread only.
//
// A live host must never lose the user's work: every file is written to a temporary file
// next to its target and then renamed over it, so a crash during a write leaves the old
// file whole; the autosave is held back while the recovery question is open (the file
// still holds the crashed session) and while a load is creating plug-ins (the engine does
// not hold the whole session yet). An autosave the crash dialog offers is copied aside
// before anything can replace it, and one that cannot be restored is moved aside.

#include "MainComponent.h"

#include "show/SafeXml.h"
#include "show/SettingsKeys.h"
#include "engine/SessionFormat.h"

#include <iostream>

namespace
{
const juce::String sessionExtension { ".orvorack" };
const juce::String autosaveName { "last-session" + sessionExtension };
const juce::String crashMarkerName { "running.flag" };
const juce::String sessionPattern { "*" + sessionExtension };
const juce::String defaultSessionName { "Live" + sessionExtension };
const juce::String appTitle { "Orvo Rack" };
constexpr int startEmptyResult = 0, reloadResult = 1, reloadBypassedResult = 2, reloadWithoutCulpritResult = 3;

struct SessionRead
{
    juce::ValueTree session;    // invalid when the file cannot be used
    juce::String problem;
};

int rackCount (const juce::XmlElement& session)
{
    int count = 0;

    for (auto* child : session.getChildIterator())
        count += child->hasTagName (orvo::session::rackType) ? 1 : 0;

    return count;
}

/** Text between the elements is damage (the host writes none, and a value tree has no place
    for it): it is left out, as the framework's value tree would leave it after asserting. */
void dropStrayText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        dropStrayText (*child);
}

/** Reads a session file within the document limits; only an XML document whose root is
    "ORVORACK" and that holds no more than the rack limit counts as one. */
SessionRead readSessionFile (const juce::File& file)
{
    const auto read = orvo::readXmlFile (file, orvo::maxSessionFileBytes);

    if (read.xml == nullptr)
        return { {}, read.problem };

    if (! read.xml->hasTagName (orvo::session::rootType))
        return { {}, "It is not an Orvo Rack session." };

    if (const auto racks = rackCount (*read.xml); racks > orvo::maxSessionRacks)
        return { {}, "It holds " + juce::String (racks) + " racks; Orvo Rack opens sessions of up to "
                         + juce::String (orvo::maxSessionRacks) + " racks." };

    dropStrayText (*read.xml);
    return { juce::ValueTree::fromXml (*read.xml), {} };
}

/** Writes the session as XML in the framework's default text form, through a temporary
    file that replaces the target only once it is complete. Returns why it failed, or
    nothing when the file was written. */
juce::String writeSessionFile (const juce::ValueTree& session, const juce::File& file)
{
    const auto xml = session.createXml();

    if (xml == nullptr)
        return "There is no session to write.";

    juce::MemoryOutputStream text;
    xml->writeTo (text);

    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return out.getStatus().getErrorMessage();

        out.write (text.getData(), text.getDataSize());
        out.flush();

        if (out.getStatus().failed())
            return out.getStatus().getErrorMessage();
    }

    // A short write (a full disk, a file size limit) is not always reported as an error.
    if (temporary.getFile().getSize() != (juce::int64) text.getDataSize())
        return "Only part of the session could be written: the disk may be full.";

    if (! temporary.overwriteTargetFileWithTemporary())
        return "The file could not be replaced.";

    return {};
}

void showWarning (const juce::String& title, const juce::String& message, juce::Component* over)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withAssociatedComponent (over),
                                  nullptr);
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

/** Moves an autosave that cannot be restored out of the way of the next autosave, so that
    what it holds is not replaced, and says so on the error stream. */
void setAsideUnreadableAutosave (const juce::File& autosave, const juce::String& problem)
{
    const auto aside = orvo::keepAside (autosave, "unreadable");

    std::cerr << "Orvo Rack: the last session " << autosave.getFullPathName() << " cannot be restored: " << problem
              << (aside != juce::File() ? " It was kept as " + aside.getFullPathName() + "." : juce::String())
              << std::endl;
}

/** Copies the autosave that the crash dialog offers to "last-session.crashed.orvorack",
    moving an earlier copy to "last-session.crashed.1.orvorack": whatever the user answers,
    and whatever is autosaved later, the crashed show and the one before stay on disk.
    Returns the copy, or an empty file when it could not be written. */
juce::File keepCrashedCopy (const juce::File& autosave)
{
    const auto copy = orvo::labelledSibling (autosave, "crashed");

    if (copy.existsAsFile())
        copy.moveFileTo (orvo::labelledSibling (autosave, "crashed.1"));

    return autosave.copyFileTo (copy) ? copy : juce::File();
}

/** Removes the temporary files of autosaves that a crash cut short ("last-session_temp<hex>
    .orvorack", as juce::TemporaryFile names them): nothing reads them, each is as large as a
    session, and every crash during a write would leave one more. Only the host of this folder
    writes there, and at start it writes nothing yet. */
void removeTemporariesOfCutAutosaves (const juce::File& autosave)
{
    const auto pattern = autosave.getFileNameWithoutExtension() + "_temp*" + autosave.getFileExtension();

    for (auto& leftover : autosave.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        leftover.deleteFile();
}

juce::String crashQuestion (const juce::File& crashedCopy, const juce::File& autosave,
                            const std::optional<orvo::recorder::Culprit>& culprit)
{
    auto question = juce::String ("A plug-in probably crashed last time.\nReload the last session?");

    if (culprit.has_value())
        question << "\n\n" << orvo::recorder::describe (*culprit);

    if (crashedCopy == juce::File())
        return question + "\n\nNo copy of it could be kept next to " + autosave.getFullPathName() + ".";

    return question + "\n\nA copy of it is kept in " + crashedCopy.getFullPathName();
}

/** The crash dialog: the framework's alert window as the look and feel makes it, with the
    choices in order and Escape for "Start empty"; the first choice, when the culprit is
    known, also takes Return. */
void showCrashDialog (juce::Component& over, const juce::String& message,
                      const std::optional<orvo::recorder::Culprit>& culprit, std::function<void (int)> answered)
{
    std::unique_ptr<juce::AlertWindow> dialog (over.getLookAndFeel().createAlertWindow (
        "Orvo Rack did not quit normally", message, {}, {}, {}, juce::MessageBoxIconType::WarningIcon, 0, &over));

    if (culprit.has_value())
        dialog->addButton ("Reload with \"" + culprit->pluginName + "\" bypassed", reloadWithoutCulpritResult,
                           juce::KeyPress (juce::KeyPress::returnKey));

    dialog->addButton ("Reload", reloadResult, juce::KeyPress ('r'));
    dialog->addButton ("Reload with all plug-ins bypassed", reloadBypassedResult);
    dialog->addButton ("Start empty", startEmptyResult, juce::KeyPress (juce::KeyPress::escapeKey));
    dialog.release()->enterModalState (true, juce::ModalCallbackFunction::create (std::move (answered)), true);
}
} // namespace

//==============================================================================
void MainComponent::setUpSessionCommands()
{
    newButton.onClick = [this] { newSession(); };
    openButton.onClick = [this] { openSession(); };
    saveButton.onClick = [this] { saveSession (false); };
    saveAsButton.onClick = [this] { saveSession (true); };
}

juce::File MainComponent::autosaveFile()
{
    return siblingOfSettings (autosaveName);
}

juce::File MainComponent::crashMarkerFile()
{
    return siblingOfSettings (crashMarkerName);
}

//==============================================================================
void MainComponent::startSession()
{
    const auto crashed = crashMarkerFile().existsAsFile();

    // The marker stays behind when the process ends any other way than a normal exit.
    crashMarkerFile().create();
    removeTemporariesOfCutAutosaves (autosaveFile());

    const auto savedFile = orvo::setting::currentFile.readFrom (settings());
    currentFile = juce::File::isAbsolutePath (savedFile) ? juce::File (savedFile) : juce::File();

    if (autosaveFile().existsAsFile())
    {
        if (crashed)
            askToRecover();
        else
            restoreAutosave (false);
    }

    if (engine.getRacks().isEmpty())
        engine.addRack ("Rack 1");
}

void MainComponent::endSession()
{
    // Quitting with the recovery question unanswered keeps both the crashed session and the
    // marker, so that the next start asks again.
    if (recoveryPending)
        return;

    autosave();
    crashMarkerFile().deleteFile();
}

void MainComponent::askToRecover()
{
    // Nothing to offer when the autosave cannot be read.
    const auto read = readSessionFile (autosaveFile());

    if (! read.session.isValid())
    {
        setAsideUnreadableAutosave (autosaveFile(), read.problem);
        return;
    }

    recoveryPending = true;

    // Only a crash signal the flight recorder caught, in a plug-in still in the session, names one.
    lastCulprit = orvo::recorder::findCulprit (orvo::recorder::lastRun(), read.session);

    if (lastCulprit.has_value())
    {
        std::cerr << "Orvo Rack: " << orvo::recorder::describe (*lastCulprit) << std::endl;
        rememberCrash (*lastCulprit);
    }

    const auto message = crashQuestion (keepCrashedCopy (autosaveFile()), autosaveFile(), lastCulprit);

    // Posted, so that the dialog comes up over the main window rather than under it.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this), message]
    {
        if (safeThis == nullptr)
            return;

        showCrashDialog (*safeThis, message, safeThis->lastCulprit, [safeThis] (int result)
        {
            if (safeThis != nullptr)
                safeThis->recoveryAnswered (result);
        });
    });
}

void MainComponent::recoveryAnswered (int result)
{
    recoveryPending = false;

    if (result == reloadWithoutCulpritResult && lastCulprit.has_value())
        restoreAutosave (false, lastCulprit);
    else if (result == reloadResult || result == reloadBypassedResult)
        restoreAutosave (result == reloadBypassedResult);
}

void MainComponent::rememberCrash (const orvo::recorder::Culprit& culprit)
{
    crashHistory.recordCrash (culprit.identifier, culprit.pluginName, juce::Time::getCurrentTime());
    saveCrashHistory();
}

void MainComponent::restoreAutosave (bool bypassAll, const std::optional<orvo::recorder::Culprit>& bypassOnly)
{
    const auto read = readSessionFile (autosaveFile());

    if (! read.session.isValid())
    {
        setAsideUnreadableAutosave (autosaveFile(), read.problem);
        return;
    }

    editorWindows.clear();
    showScenes.sessionReplaced();
    loadSessionTree (bypassOnly.has_value() ? orvo::recorder::withCulpritBypassed (read.session, *bypassOnly) : read.session,
                     bypassAll);
}

void MainComponent::loadSessionTree (const juce::ValueTree& session, bool bypassAll)
{
    engine.loadSession (session, [safeThis = juce::Component::SafePointer<MainComponent> (this)]
                                 (juce::StringArray failures)
    {
        if (safeThis != nullptr)
            safeThis->sessionLoaded (failures);
    }, bypassAll);

    rebuildRackViews();
}

void MainComponent::sessionLoaded (const juce::StringArray& failures)
{
    rebuildRackViews();
    sceneList.updateContent();
    updateTitle();

    if (! failures.isEmpty())
        showWarning ("Some plug-ins could not be loaded", failures.joinIntoString ("\n"), this);
}

//==============================================================================
bool MainComponent::canAutosave() const
{
    return ! recoveryPending && ! engine.isLoadingSession();
}

void MainComponent::autosave()
{
    if (! canAutosave())
        return;

    // A failed autosave leaves the previous one whole; there is nobody to tell mid-show.
    writeSessionFile (engine.getSession(), autosaveFile());

    orvo::setting::currentFile.writeTo (settings(), currentFile.getFullPathName());
    settings().saveIfNeeded();
}

void MainComponent::tickAutosaveCounters()
{
    // A plug-in's own edits are saved like a chain change, 2 s after the last of them.
    if (pluginChanges.takeChange())
        autosaveCounters.changed();

    if (autosaveCounters.tick (canAutosave()))
        autosave();
}

//==============================================================================
void MainComponent::writeSession (const juce::File& file)
{
    // A session still creating its plug-ins would be written without them.
    const auto problem = engine.isLoadingSession()
                             ? juce::String ("The session's plug-ins are still loading: save again once they have all arrived.")
                             : writeSessionFile (engine.getSession(), file);

    if (problem.isNotEmpty())
    {
        showWarning ("Could not save the session", file.getFullPathName() + "\n" + problem, this);
        return;
    }

    currentFile = file;
    updateTitle();
    autosave();
}

void MainComponent::saveSession (bool saveAs)
{
    if (! saveAs && currentFile.getFullPathName().isNotEmpty())
    {
        writeSession (currentFile);
        return;
    }

    fileChooser = std::make_unique<juce::FileChooser> ("Save session", documentsFolder().getChildFile (defaultSessionName),
                                                       sessionPattern);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
    {
        const auto chosen = chooser.getResult();

        if (safeThis != nullptr && chosen.getFullPathName().isNotEmpty())
            safeThis->writeSession (chosen.withFileExtension (sessionExtension));
    });
}

void MainComponent::openSession()
{
    const auto start = currentFile.existsAsFile() ? currentFile : documentsFolder();

    fileChooser = std::make_unique<juce::FileChooser> ("Open session", start, sessionPattern);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
    {
        const auto chosen = chooser.getResult();

        if (safeThis != nullptr && chosen.getFullPathName().isNotEmpty())
            safeThis->openSessionFile (chosen);
    });
}

void MainComponent::openSessionFile (const juce::File& file)
{
    const auto read = readSessionFile (file);

    // Anything but a session leaves the show as it is.
    if (! read.session.isValid())
    {
        showWarning ("Could not open the session", file.getFullPathName() + "\n" + read.problem, this);
        return;
    }

    editorWindows.clear();
    currentFile = file;
    showScenes.sessionReplaced();
    loadSessionTree (read.session, false);
}

void MainComponent::newSession()
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("New session")
                                      .withMessage ("Close the current session? Unsaved changes will be lost.")
                                      .withButton ("New")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int result)
                                  {
                                      if (safeThis != nullptr && result == 1)
                                          safeThis->startNewSession();
                                  });
}

void MainComponent::startNewSession()
{
    // The global mute stays as it was.
    engine.clearSession();
    engine.addRack ("Rack 1");
    currentFile = juce::File();
    showScenes.sessionReplaced();
    rebuildRackViews();
    updateTitle();
}

//==============================================================================
void MainComponent::updateTitle()
{
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();

    if (window == nullptr)
        return;

    window->setName (currentFile.existsAsFile()
                         ? appTitle + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  ")) + currentFile.getFileNameWithoutExtension()
                         : appTitle);
}

void MainComponent::parentHierarchyChanged()
{
    // The window is created around this component after its construction.
    updateTitle();
}
