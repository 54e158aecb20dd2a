#pragma once

#include "QuitSignals.h"
#include "scan/ScannerWorker.h"
#include "show/SettingsFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

/** The application object: decides once per process whether the executable is the host
    with its main window or a plug-in scanner child started by another instance, and keeps
    the host alive when a plug-in throws into the message loop. Message thread. */
class OrvoRackApplication : public juce::JUCEApplication
{
public:
    OrvoRackApplication() = default;

    const juce::String getApplicationName() override       { return "Orvo Rack"; }
    const juce::String getApplicationVersion() override    { return "1.1.0"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** Logs the exception and shows it in the status line; the host keeps running. */
    void unhandledException (const std::exception*, const juce::String& sourceFile, int lineNumber) override;

    /** The main window: its close button quits the application. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow();
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    MainWindow* getMainWindow() const noexcept     { return mainWindow.get(); }

    /** The title of the window that says why the host does not start. */
    static constexpr const char* refusalTitle = "Orvo Rack cannot start";

private:
    /** Ends the start-up with the reason on the error stream and exit status 1. */
    void refuseToStart (const juce::String& reason);

    /** As refuseToStart, and says it in a window too; the process ends once it is dismissed.
        For refusals that come after the display is open. */
    void refuseToStartInAWindow (const juce::String& reason);

    /** The main window's content; nullptr when there is no main window. */
    MainComponent* getMainComponent() const;

    /** A notice in the main window's status line, when there is a window. */
    void showInStatusLine (const juce::String& text, juce::uint32 lifetimeMs);

    std::unique_ptr<orvo::SettingsFolderLock> settingsLock;     // held from before the main window until after it
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<orvo::scan::Worker> scannerWorker;
    std::unique_ptr<orvo::QuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoRackApplication)
};
