// The window's side of the session document (show/SessionDocument): the NEW / OPEN / SAVE /
// SAVE AS buttons, the file choosers, the crash question and "close the show?", the alerts
// for what failed, and the window title. The document decides; this asks and shows.
// Message thread only.

#include "MainComponent.h"

#include "show/SessionFile.h"

namespace
{
// Both choosers filter on this pattern, so the save and open dialogs list the same kind of file.
const juce::String sessionPattern { "*" + orvo::session::fileExtension };
const juce::String defaultSessionName { "Live" + orvo::session::fileExtension };
const juce::String appTitle { "Orvo Rack" };

void showWarning (const juce::String& title, const juce::String& message, juce::Component* over)
{
    // The null callback means that nobody waits for the OK: the call returns at once and the
    // caller carries on while the alert is still up.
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

/** The keys of the crash question's choices: Return for the first choice when the culprit
    is known, 'r' for "Reload", Escape for "Start empty". */
juce::KeyPress keyFor (orvo::RecoveryAnswer answer)
{
    // The switch has no default, so that a compiler can point out an answer added later without a
    // key.
    switch (answer)
    {
        case orvo::RecoveryAnswer::reloadWithoutCulprit:  return juce::KeyPress (juce::KeyPress::returnKey);
        case orvo::RecoveryAnswer::reload:                return juce::KeyPress ('r');
        case orvo::RecoveryAnswer::startEmpty:            return juce::KeyPress (juce::KeyPress::escapeKey);
        // This choice leaves the switch for the empty key press below, so its button has no
        // shortcut.
        case orvo::RecoveryAnswer::reloadBypassed:        break;
    }

    return {};
}

/** The crash dialog: the framework's alert window as the look and feel makes it, with the
    offer's choices in order. */
void showCrashDialog (juce::Component& over, const orvo::RecoveryOffer& offer, std::function<void (int)> answered)
{
    // The window is created with no buttons of its own (the 0 and the empty labels); they are
    // added from the offer below. Until it is shown, the unique_ptr owns it.
    std::unique_ptr<juce::AlertWindow> dialog (over.getLookAndFeel().createAlertWindow (
        offer.title, offer.question, {}, {}, {}, juce::MessageBoxIconType::WarningIcon, 0, &over));

    // Each button returns its answer's enum value as the modal result. That number reaches the
    // answered callback unchanged, and askToRecover casts it back, so both ends must use the same
    // enum.
    for (const auto& choice : offer.choices)
        dialog->addButton (choice.label, (int) choice.answer, keyFor (choice.answer));

    // Ownership passes to the modal state here: the last argument makes the framework delete the
    // window when it is dismissed, which is why the pointer is released and not merely read. The
    // first argument gives the dialog the keyboard focus, which its shortcuts need.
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

// Only the rack views are rebuilt here; the scene list and the title are brought up to date in
// sessionLoaded.
void MainComponent::sessionReplaced()
{
    rebuildRackViews();
}

void MainComponent::currentFileChanged()
{
    updateTitle();
}

//==============================================================================
void MainComponent::startSession()
{
    // The pending offer is read only after the show has started. Without an offer nothing is
    // asked.
    show.start();

    if (const auto& offer = session.pendingRecovery(); offer.has_value())
        askToRecover (*offer);
}

// Returns before the question is shown. The offer is captured by value because the posted message
// runs later, when the caller's reference may no longer be valid.
void MainComponent::askToRecover (const orvo::RecoveryOffer& offer)
{
    // Posted, so that the dialog comes up over the main window rather than under it.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this), offer]
    {
        if (safeThis == nullptr)
            return;

        // The window is checked a second time inside the answer, since it can be closed between
        // the dialog's appearance and the user's choice.
        showCrashDialog (*safeThis, offer, [safeThis] (int result)
        {
            if (safeThis != nullptr)
                safeThis->session.answerRecovery ((orvo::RecoveryAnswer) result);
        });
    });
}

// The views are refreshed even when some plug-ins failed. The warning comes last and lists all
// failures in one alert, one to a line, instead of one alert for each.
void MainComponent::sessionLoaded (const juce::StringArray& failures)
{
    rebuildRackViews();
    sceneList.updateContent();
    updateTitle();

    if (! failures.isEmpty())
        showWarning ("Some plug-ins could not be loaded", failures.joinIntoString ("\n"), this);
}

//==============================================================================
void MainComponent::writeSession (const juce::File& file)
{
    // An empty text from save means success; anything else is the reason, shown below the full
    // path.
    if (const auto problem = session.save (file); problem.isNotEmpty())
        showWarning ("Could not save the session", file.getFullPathName() + "\n" + problem, this);
}

void MainComponent::saveSession (bool saveAs)
{
    // Only the path is tested, not whether the file is still there: a session whose file was
    // deleted is written to the same place again. A session without a path goes to the chooser, as
    // SAVE AS does.
    if (! saveAs && session.getCurrentFile().getFullPathName().isNotEmpty())
    {
        writeSession (session.getCurrentFile());
        return;
    }

    // The chooser is a member because launchAsync returns at once and the object has to live until
    // its callback has run. Opening and saving share it, so a new chooser replaces the previous
    // one.
    fileChooser = std::make_unique<juce::FileChooser> ("Save session", documentsFolder().getChildFile (defaultSessionName),
                                                       sessionPattern);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
    {
        const auto chosen = chooser.getResult();

        // A cancelled chooser yields an empty file, which is ignored. A name typed without an
        // extension receives the session extension here.
        if (safeThis != nullptr && chosen.getFullPathName().isNotEmpty())
            safeThis->writeSession (chosen.withFileExtension (orvo::session::fileExtension));
    });
}

void MainComponent::openSession()
{
    const auto current = session.getCurrentFile();
    // Unlike saving, this needs the file itself: if it has gone, the chooser starts in the
    // documents folder.
    const auto start = current.existsAsFile() ? current : documentsFolder();

    fileChooser = std::make_unique<juce::FileChooser> ("Open session", start, sessionPattern);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
    {
        const auto chosen = chooser.getResult();

        if (safeThis != nullptr && chosen.getFullPathName().isNotEmpty())
            safeThis->openSessionFile (chosen);
    });
}

// Reports a failure only; on success nothing more is done here.
void MainComponent::openSessionFile (const juce::File& file)
{
    if (const auto problem = session.open (file); problem.isNotEmpty())
        showWarning ("Could not open the session", file.getFullPathName() + "\n" + problem, this);
}

void MainComponent::newSession()
{
    // The question is put every time, whether or not anything has changed, and the session stays
    // as it is until the answer arrives.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("New session")
                                      .withMessage ("Close the current session? Unsaved changes will be lost.")
                                      .withButton ("New")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int result)
                                  {
                                      // Only the first button, "New", reports 1; any other result
                                      // leaves the session alone.
                                      if (safeThis != nullptr && result == 1)
                                          safeThis->session.startNew();
                                  });
}

//==============================================================================
void MainComponent::updateTitle()
{
    // There is no window until this component has been placed in one. The early return is
    // harmless, as parentHierarchyChanged calls this again.
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();

    if (window == nullptr)
        return;

    const auto current = session.getCurrentFile();
    // A current file that is not on disk counts as no file, leaving the plain application name.
    // The separator goes through CharPointer_UTF8 because a juce::String made from a plain char
    // pointer expects ASCII.
    window->setName (current.existsAsFile()
                         ? appTitle + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  ")) + current.getFileNameWithoutExtension()
                         : appTitle);
}

// The framework also calls this when the component leaves its window; updateTitle then finds none
// and does nothing.
void MainComponent::parentHierarchyChanged()
{
    // The window is created around this component after its construction.
    updateTitle();
}
