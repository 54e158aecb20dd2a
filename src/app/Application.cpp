#include "Application.h"

#include "DisplayConnection.h"
#include "ProcessType.h"
#include "engine/FlightRecorder.h"
#include "scan/Coordinator.h"
#include "ui/Layout.h"
#include "ui/MainComponent.h"
#include "ui/Palette.h"

#include <clocale>
#include <cstring>
#include <iostream>
#include <langinfo.h>

namespace
{
constexpr juce::uint32 exceptionNoticeMs = 12000;
constexpr juce::uint32 noRecorderNoticeMs = 20000;

// Window titles reach X through Xlib's locale conversion, which drops every character
// outside ASCII (the em dash of the title) unless the character type is UTF-8.
void useUtf8CharacterType()
{
    if (std::setlocale (LC_CTYPE, "") == nullptr || std::strcmp (nl_langinfo (CODESET), "UTF-8") != 0)
        std::setlocale (LC_CTYPE, "C.UTF-8");
}
} // namespace

//==============================================================================
OrvoRackApplication::MainWindow::MainWindow()
    : juce::DocumentWindow ("Orvo Rack", orvo::metal::base, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);

    // The window takes its size from the screen and its content follows it, never the other
    // way round: a window the framework shrinks to nothing (it does when the display goes)
    // must not try to fit itself to its content.
    setContentOwned (new MainComponent(), false);
    setResizable (true, true);
    setResizeLimits (orvo::layout::smallestWindowWidth, orvo::layout::smallestWindowHeight,
                     orvo::layout::largestWindowWidth, orvo::layout::largestWindowHeight);

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->userArea;
        const auto margin = orvo::layout::screenMargin;
        setSize (juce::jmin (orvo::layout::windowWidth + margin, area.getWidth()) - margin,
                 juce::jmin (orvo::layout::windowHeight + margin, area.getHeight()) - margin);
    }

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void OrvoRackApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
void OrvoRackApplication::initialise (const juce::String& commandLine)
{
    auto worker = std::make_unique<orvo::scan::Worker> ([] { juce::JUCEApplicationBase::quit(); });

    if (worker->initialiseFromCommandLine (commandLine, orvo::scan::childIdentifier))
    {
        orvo::becomeBackgroundProcess();
        scannerWorker = std::move (worker);
        return;
    }

    // A scanner child that could not reach its host must not turn into a second host
    // with its own window and audio device.
    if (commandLine.contains ("--" + juce::String (orvo::scan::childIdentifier) + ":"))
    {
        quit();
        return;
    }

    // Both refusals come before the main component exists, so the crash marker and the
    // autosave stay as they are.
    if (! orvo::connectToDisplay())
    {
        refuseToStart ("no display to open its window on (DISPLAY is \""
                       + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                       + "\"). Start it inside a desktop session, or set DISPLAY to a running X server.");
        return;
    }

    settingsLock = std::make_unique<orvo::SettingsFolderLock> (orvo::settingsFolder());

    if (settingsLock->isTakenByAnotherHost())
    {
        orvo::activateWindowsOf (settingsLock->getHolder());
        refuseToStartInAWindow (orvo::SettingsFolderLock::takenMessage (orvo::settingsFolder()));
        return;
    }

    // First of all, once the folder is ours: what the last run's recorder holds is read
    // before this run starts recording into the same file.
    orvo::recorder::start (orvo::settingsFolder().getChildFile (orvo::recorder::fileName));

    // The message loop stops and the normal shutdown saves the show; the exit status tells
    // that the host did not end by a quit request.
    orvo::onDisplayLost ([this]
    {
        std::cerr << "Orvo Rack: the connection to the display was lost; saving the session and quitting." << std::endl;
        setApplicationReturnValue (1);
    });

    useUtf8CharacterType();
    quitSignals = std::make_unique<orvo::QuitSignals> ([this] { systemRequestedQuit(); });
    mainWindow = std::make_unique<MainWindow>();

    if (! orvo::recorder::isRunning())
        showInStatusLine ("The flight recorder cannot be written next to the settings (is the disk full?): "
                          "a plug-in that takes Orvo Rack down will not be named.",
                          noRecorderNoticeMs);
}

MainComponent* OrvoRackApplication::getMainComponent() const
{
    return mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
}

void OrvoRackApplication::showInStatusLine (const juce::String& text, juce::uint32 lifetimeMs)
{
    if (auto* main = getMainComponent())
        main->showNotice (text, lifetimeMs);
}

void OrvoRackApplication::refuseToStart (const juce::String& reason)
{
    std::cerr << "Orvo Rack cannot start: " << reason << std::endl;
    setApplicationReturnValue (1);
    quit();
}

void OrvoRackApplication::refuseToStartInAWindow (const juce::String& reason)
{
    std::cerr << "Orvo Rack cannot start: " << reason << std::endl;
    setApplicationReturnValue (1);

    // A host started from a desktop has nobody reading its error stream.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (refusalTitle)
                                      .withMessage (reason.substring (0, 1).toUpperCase() + reason.substring (1))
                                      .withButton ("OK"),
                                  [] (int) { juce::JUCEApplicationBase::quit(); });
}

void OrvoRackApplication::shutdown()
{
    quitSignals.reset();

    // The process ends with the window: a JACK server going down at the same moment must not
    // find its audio device freed under it.
    if (auto* main = getMainComponent())
        main->endWithTheProcess();

    mainWindow.reset();
    settingsLock.reset();
    scannerWorker.reset();
}

void OrvoRackApplication::systemRequestedQuit()
{
    quit();
}

void OrvoRackApplication::unhandledException (const std::exception* e, const juce::String&, int)
{
    // The framework passes no exception object for anything that is not a std::exception.
    const juce::String text = e != nullptr ? juce::String (e->what() != nullptr ? e->what() : "")
                                           : juce::String ("Objective-C exception");

    std::cerr << "Orvo Rack: intercepted exception: " << text << std::endl;

    showInStatusLine ("A plug-in raised an internal error (" + text + "). Orvo Rack kept running.", exceptionNoticeMs);
}
