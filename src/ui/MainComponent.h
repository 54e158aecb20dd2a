#pragma once

#include "show/AudioDeviceKeeper.h"
#include "show/AutosaveCounters.h"
#include "RackList.h"
#include "RackLookAndFeel.h"
#include "StripView.h"
#include "show/TimecodeChase.h"
#include "ToolWindows.h"
#include "engine/JackMidiInput.h"
#include "engine/RackEngine.h"
#include "osc/OscRemote.h"
#include "recorder/CrashHistory.h"
#include "recorder/Culprit.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <map>

#include "PluginChangeFlag.h"
#include "PluginWindow.h"

/** The main window's content and the hub of the host: it owns the settings, the audio
    device manager, the plug-in catalogue, the engine, the two rack views and the scene list,
    and tears them down in a fixed order.

    Everything here runs on the message thread. Its member functions live in files named
    for their concern: construction and destruction (MainComponent.cpp), settings
    (MainComponentSettings.cpp), layout and clicks (MainComponentLayout.cpp), painting
    (MainComponentPaint.cpp), the periodic refresh (MainComponentRefresh.cpp), plug-ins and
    their editors (MainComponentPlugins.cpp), the audio dialog (MainComponentAudioSettings.cpp),
    the scene list (MainComponentScenes.cpp), session files (MainComponentSession.cpp) and
    remote control's wiring and its window (MainComponentOsc.cpp).
*/
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      private juce::Timer,
                      private juce::ChangeListener,
                      private juce::ListBoxModel
{
public:
    MainComponent();
    ~MainComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Called once the process is about to end (the application's shutdown): the audio
        device and the JACK MIDI port are then only closed with this component, and freed as
        the process exits (see AudioDeviceKeeper::keepUntilExit). */
    void endWithTheProcess() noexcept;

    /** Shows a transient notice in the status line for the given time. */
    void showNotice (const juce::String& text, juce::uint32 lifetimeMs);

    /** One tick of the periodic refresh (MainComponentRefresh.cpp), which the timer runs
        orvo::refreshRateHz times a second: rack meters, autosave, the timecode screen, the
        chase, remote feedback and the status line, in that order. */
    void refreshTick();

    /** The clocks the refresh reads: the steady clock of the timecode reader's lastFrameMs,
        and the millisecond counter of the notices' expiry. Tests replace them. */
    std::function<juce::uint32()> timecodeClockMs { [] { return orvo::timecode::steadyClockMs(); } };
    std::function<juce::uint32()> noticeClockMs { [] { return juce::Time::getMillisecondCounter(); } };

    /** Rebuilds the shown rack view, updates the scene list and lays out. Ends every change
        of the set of racks. */
    void rebuildRackViews();

    /** The rows or the columns, whichever view is shown: the hidden view holds none. */
    juce::Array<RackControls*> shownRackControls() const;

    /** The settings file and the files kept next to it. */
    juce::PropertiesFile& settings();
    juce::File siblingOfSettings (const juce::String& fileName);

    /** A setting that holds XML, read within the document limits; nothing when it is absent
        or cannot be read (which the error stream is told). */
    std::unique_ptr<juce::XmlElement> xmlSetting (const juce::String& key);

    /** Turns the console view on or off, as the view switch does. */
    void showVerticalView (bool vertical);

    /** The single hook after any change to a chain: listens to new plug-ins, repaints the
        views, arms the autosave. */
    void chainChanged();

    /** Repaints every rack row or console column with everything in it. */
    void repaintRackViews();

    /** Paints what this component shows beneath a descendant that lies in the rack views
        (the metal and the mute tint), into the descendant's graphics: so the rows and columns
        can be opaque, and repainting one never repaints this component. */
    void paintBackdrop (juce::Graphics&, const juce::Component& descendant);

    /** Refills the timecode source choices for the device's input channels. */
    void refreshTcSources();

    /** Opens a new "Audio / MIDI" dialog on the device manager (MainComponentAudioSettings.cpp). */
    void showAudioSettings();

    /** Switches MUTE ALL: the engine, the toggle (without notification) and the mute tint. */
    void setMuteAll (bool shouldMute);

    /** Opens a new "OSC" window on remote control's setup (MainComponentOsc.cpp). */
    void showOscSettings();

    //==============================================================================
    // Plug-ins (MainComponentPlugins.cpp).

    /** Installs the out-of-process scanner in the catalogue; skipped files become a notice. */
    void installPluginScanner();

    /** Fills the catalogue from the setting "pluginList", up to the entry limit; the entries
        beyond stay in the setting until the catalogue changes. */
    void loadPluginList();

    /** Opens the plug-in catalogue window, or brings it to the front. */
    void showPluginManager();

    /** The known plug-ins as the plug-in menu offers them: the maker's own, then the others. */
    struct PluginMenuChoices
    {
        juce::Array<juce::PluginDescription> own, others;
    };

    PluginMenuChoices pluginMenuChoices() const;
    static juce::PopupMenu buildPluginMenu (const PluginMenuChoices&);

    /** Shows the menu from which the plug-in for a slot is picked; returns at once. */
    void showPluginMenu (RackEngine::Rack&, int slotIndex, juce::Component* target);

    /** Loads the plug-in a menu result names into the slot of the rack, if it still exists;
        a plug-in that has crashed the host asks first, once after each of its crashes. */
    void pluginMenuChosen (int result, const PluginMenuChoices&, int rackId, int slotIndex);

    /** Loads the plug-in into the slot of the rack, if it still exists. */
    void loadChosenPlugin (const juce::PluginDescription&, int rackId, int slotIndex);

    /** The plug-ins that have crashed the host, as the settings hold them. */
    orvo::recorder::CrashHistory crashHistory;

    /** "crashed the host 2 times, last on 20 Dec 2026" for a plug-in that has; empty otherwise. */
    juce::String crashNote (const juce::PluginDescription&) const;

    /** Opens the editor window of a slot's plug-in, or brings it to the front. */
    void openEditor (RackEngine::Slot&, const juce::String& rackName);

    /** Deletes the editor window shown for the slot, if it is still this window. */
    void closeEditor (RackEngine::Slot*, PluginWindow*);

    //==============================================================================
    // Scenes (MainComponentScenes.cpp).

    /** Recalls scene `index` (0-based) through the engine's one entry for recalls, which
        ends in sceneRecalled; an index that is not a scene does nothing. Every control of
        the window that recalls a scene calls this. */
    void recallScene (int index);

    /** The engine's scene-recalled notification, the end of every recall: marks the scene
        current, selects its row and repaints the racks. */
    void sceneRecalled (int index);

    /** NEXT and PREV: the scene after the current one (the last stays), the one before it
        (scene 1 stays); with no current scene, the first. */
    void recallNextScene();
    void recallPreviousScene();

    /** Stores a new scene, or (asNew false, with a current scene) captures the current scene
        again in its place, keeping its name and timecode. */
    void storeScene (bool asNew);

    /** Asks for a new name for the scene; returns at once. */
    void renameSceneAt (int index);

    /** Sets or clears the scene's timecode from text typed by the user; an invalid time
        keeps the old one and shows a notice. Arms the autosave. */
    void setSceneTc (int index, const juce::String& text);

    /** Removes the current scene without recalling another one. */
    void deleteCurrentScene();

    /** The number of scenes in the engine's scene tree. */
    int sceneCount() const;

    //==============================================================================
    // Session files, autosave and crash recovery (MainComponentSession.cpp).

    /** Loads the autosaved session, with every plug-in bypassed before it first runs if asked,
        or with only the plug-in that took the host down bypassed (and held so). */
    void restoreAutosave (bool bypassAll, const std::optional<orvo::recorder::Culprit>& bypassOnly = std::nullopt);

    /** Writes the session to the autosave file and remembers currentFile, unless the
        recovery question is open or a load is still creating plug-ins. */
    void autosave();

    /** One tick of the autosave counters, as the periodic refresh runs it: takes in the
        plug-ins' own edits and autosaves when that is due and possible. */
    void tickAutosaveCounters();

    /** Writes the session to the file and makes it the current file; a failed write shows
        an alert and changes nothing. */
    void writeSession (const juce::File&);

    /** SAVE (to the current file, or as SAVE AS when there is none) and SAVE AS (asks for a file). */
    void saveSession (bool saveAs);

    /** Asks for a session file and opens it. */
    void openSession();

    /** Replaces the show with the session in the file; a file that is not a session shows
        an alert and leaves the show as it is. */
    void openSessionFile (const juce::File&);

    /** Asks whether to close the current session, then starts an empty one. */
    void newSession();

    /** Shows the current file's name in the window title. */
    void updateTitle();

    //==============================================================================
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::AudioDeviceManager> ownedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
    juce::AudioDeviceManager& deviceManager = *ownedDeviceManager;   // outlives this component when the process ends with it
    bool endsWithTheProcess = false;
    AudioDeviceKeeper deviceKeeper { deviceManager };   // opens the chosen device and reopens it when lost
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    PluginChangeFlag pluginChanges;     // before the engine: it outlives every plug-in that may call it
    RackEngine engine { formatManager, knownPluginList };
    orvo::JackMidiInput jackMidi { engine };   // after the engine, which it feeds until it goes
    RackLookAndFeel rackLookAndFeel;    // the process's default look while this component exists
    juce::LookAndFeel_V4 frameworkLook; // the framework's own, kept by the tool dialogs and plug-in editors
    juce::TooltipWindow tooltipWindow;
    juce::Image metalTexture;
    juce::Image metalTextureAtOneToOne;   // metalTexture scaled to the component once, for normal-density screens
    juce::TextButton audioButton { "AUDIO / MIDI" };
    juce::TextButton pluginsButton { "PLUG-INS" };
    juce::TextButton newButton { "NEW" };
    juce::TextButton openButton { "OPEN" };
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton saveAsButton { "SAVE AS" };
    juce::ToggleButton muteAllButton { "MUTE ALL" };
    juce::ToggleButton multicoreButton { "MULTICORE" };
    juce::String statusLine;
    juce::Rectangle<int> statusArea;
    juce::ListBox sceneList { "Scenes", this };
    juce::TextButton storeButton { "STORE NEW" };
    juce::TextButton updateButton { "UPDATE" };
    juce::TextButton renameButton { "RENAME" };
    juce::TextButton deleteButton { "DELETE" };
    juce::TextButton prevButton;
    juce::TextButton nextButton;
    juce::TextButton setTcButton { "SET TC" };
    juce::TextButton clearTcButton { "CLEAR TC" };
    juce::TextButton oscButton { "OSC" };
    juce::TextButton designButton { "DESIGN" };
    juce::ToggleButton midiPcButton { "MIDI PROGRAM CHANGE" };
    juce::ToggleButton chaseButton { "TC CHASE" };
    juce::ComboBox tcSourceBox;
    juce::Rectangle<int> tcArea;
    juce::String tcText, tcStatus, nextText;
    int currentScene = -1;
    int lastChased = orvo::TimecodeChase::unsettled;   // the scene index the chase last settled on
    orvo::TimecodeChase timecodeChase;
    orvo::OscRemote osc { engine };     // after the engine, which it acts on
    juce::Viewport viewport;
    RackList rackList { *this };
    std::unique_ptr<StripList> stripList;
    bool verticalView = false;
    std::map<RackEngine::Slot*, std::unique_ptr<PluginWindow>> editorWindows;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File currentFile;
    juce::Component::SafePointer<juce::DialogWindow> pluginManagerWindow;
    juce::String statusText;
    bool micBlocked = false;
    int micCheckTicks = 0;
    juce::uint32 statusUntil = 0;
    AutosaveCounters autosaveCounters;
    bool recoveryPending = false;   // the crash dialog has not been answered yet
    std::optional<orvo::recorder::Culprit> lastCulprit;   // what the flight recorder blames for the crash

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool isSelected, juce::Component* existing) override;
    void parentHierarchyChanged() override;

    // Construction steps, in the order the constructor runs them.
    void configureSettings();
    void openAudioDevice();
    void askForMicPermission();
    void setUpHeaderButtons();
    void setUpSceneControls();
    void readSettings();
    void setUpSceneCommands();
    void setUpSessionCommands();
    void setUpRemoteControl();
    void startSession();
    void showSavedView();
    void endSession();
    void reportLateCallbacks() const;

    void setUpEngineToggle (juce::ToggleButton&, const orvo::Setting<bool>&, std::function<void (bool)> applyToEngine);
    void onMicPermissionAnswer (bool granted, bool wasUndetermined);
    void listenToPlugins();
    void slotRemoved (RackEngine::Slot&);
    void applyTimecodeSource (int sourceSetting);
    void setViewedComponentForView();
    bool consoleShown() const noexcept;

    // Scenes.
    bool isSceneIndex (int index) const;
    juce::String incomingTimecodeText() const;
    void renameAnswered (int index, const juce::Optional<juce::String>& newName);

    // Sessions.
    juce::File autosaveFile();
    juce::File crashMarkerFile();
    void askToRecover();
    void recoveryAnswered (int result);
    void rememberCrash (const orvo::recorder::Culprit&);
    void saveCrashHistory();
    void loadSessionTree (const juce::ValueTree& session, bool bypassAll);
    void sessionLoaded (const juce::StringArray& failures);
    bool canAutosave() const;
    void startNewSession();

    // Periodic refresh steps (MainComponentRefresh.cpp).
    struct IncomingTimecode
    {
        orvo::timecode::Status status;
        orvo::timecode::Time time;
        int rate;
        orvo::TimecodeChase::Frame frame;
    };

    IncomingTimecode readIncomingTimecode() const;
    std::vector<orvo::TimedScene> timedScenes (int rate) const;
    void showTimecode (const IncomingTimecode&, const std::vector<orvo::TimedScene>&);
    void chaseTimecode (const IncomingTimecode&, const std::vector<orvo::TimedScene>&);
    void sendOscFeedback();
    void refreshRackViews();
    void showGlobalMute();
    void recheckMicPermission();
    juce::String currentStatusText();

    // Painting steps (MainComponentPaint.cpp).
    static juce::Image buildMetalTexture (int width, int height);
    void paintMetalBackground (juce::Graphics&);
    void paintStatusScreen (juce::Graphics&);
    void paintTimecodeScreen (juce::Graphics&);

    /** The open dialogs: their contents work on deviceManager and the plug-in catalogue, so
        this member comes last and closes them before anything they use goes. */
    ToolWindows toolWindows { *this, frameworkLook };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
