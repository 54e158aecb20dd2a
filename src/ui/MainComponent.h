#pragma once

#include "RackList.h"
#include "RackLookAndFeel.h"
#include "RackViewHost.h"
#include "StripView.h"
#include "ToolWindows.h"
#include "osc/OscRemote.h"
#include "show/Show.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <map>

#include "PluginWindow.h"

namespace orvo::test
{
struct MainComponentAccess;
}

/** The main window's content: a client of the show (orvo::Show, which it owns), it holds
    the two rack views, the scene list, the header's buttons, the status and timecode screens,
    the plug-in editors and remote control (orvo::OscRemote, which acts on the show), and
    tears them down before the show goes. The views show the show's state and hand every
    change to it.

    Everything here runs on the message thread. Its member functions live in files named
    for their concern: construction and destruction (MainComponent.cpp), layout and clicks
    (MainComponentLayout.cpp), painting (MainComponentPaint.cpp), the periodic refresh
    (MainComponentRefresh.cpp), plug-ins and
    their editors (MainComponentPlugins.cpp), the audio dialog (MainComponentAudioSettings.cpp),
    the scene list (MainComponentScenes.cpp), session files (MainComponentSession.cpp) and
    remote control's wiring and its window (MainComponentOsc.cpp).
*/
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      private juce::Timer,
                      private juce::ChangeListener,
                      private juce::ListBoxModel,
                      private orvo::Show::Listener,
                      private orvo::ShowControls::Listener,
                      private orvo::ShowScenes::Listener,
                      private RackViewHost
{
public:
    MainComponent();
    ~MainComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Called once the process is about to end (the application's shutdown): see
        orvo::Show::endWithTheProcess. */
    void endWithTheProcess() noexcept;

    /** Shows a transient notice in the status line for the given time. */
    void showNotice (const juce::String& text, juce::uint32 lifetimeMs);

    /** One tick of the periodic refresh (MainComponentRefresh.cpp), which the timer runs
        orvo::refreshRateHz times a second: rack meters, autosave, the timecode screen, the
        chase, remote feedback and the status line, in that order. */
    void refreshTick();

    /** The show this window is a client of. */
    orvo::Show& getShow() noexcept                      { return show; }
    const orvo::Show& getShow() const noexcept          { return show; }

    /** Remote control over OSC, which acts on the show; owned here for now. */
    orvo::OscRemote& getRemote() noexcept               { return osc; }

    /** Rebuilds the shown rack view, updates the scene list and lays out. Ends every change
        of the set of racks. */
    void rebuildRackViews();

    /** The rows or the columns, whichever view is shown: the hidden view holds none. */
    juce::Array<RackControls*> shownRackControls() const;

    /** Turns the console view on or off, as the view switch does. */
    void showVerticalView (bool vertical);

    /** Repaints every rack row or console column with everything in it. */
    void repaintRackViews();

    /** Paints what this component shows beneath a descendant that lies in the rack views
        (the metal and the mute tint), into the descendant's graphics: so the rows and columns
        can be opaque, and repainting one never repaints this component. */
    void paintBackdrop (juce::Graphics&, const juce::Component& descendant) override;

    /** Refills the timecode source choices for the device's input channels. */
    void refreshTcSources();

    /** Opens a new "Audio / MIDI" dialog on the device manager (MainComponentAudioSettings.cpp). */
    void showAudioSettings();

    /** Opens a new "OSC" window on remote control's setup (MainComponentOsc.cpp). */
    void showOscSettings();

    //==============================================================================
    // Plug-ins (MainComponentPlugins.cpp).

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
    void showPluginMenu (const RackEngine::Rack&, int slotIndex, juce::Component* target) override;

    /** Loads the plug-in a menu result names into the slot of the rack, if it still exists;
        a plug-in that has crashed the host asks first, once after each of its crashes. */
    void pluginMenuChosen (int result, const PluginMenuChoices&, int rackId, int slotIndex);

    /** Loads the plug-in into the slot of the rack, if it still exists. */
    void loadChosenPlugin (const juce::PluginDescription&, int rackId, int slotIndex);

    /** "crashed the host 2 times, last on 20 Dec 2026" for a plug-in that has; empty otherwise. */
    juce::String crashNote (const juce::PluginDescription&) const override;

    /** Opens the editor window of a slot's plug-in, or brings it to the front. */
    void openEditor (RackEngine::Slot&, const juce::String& rackName) override;

    /** Deletes the editor window shown for the slot, if it is still this window. */
    void closeEditor (RackEngine::Slot*, PluginWindow*);

    //==============================================================================
    // Scenes (MainComponentScenes.cpp).

    /** Asks for a new name for the scene; returns at once. */
    void renameSceneAt (int index);

    /** Sets or clears the scene's timecode from text typed by the user; an invalid time
        keeps the old one and shows a notice. Arms the autosave. */
    void setSceneTc (int index, const juce::String& text);

    //==============================================================================
    // Session files and crash recovery (MainComponentSession.cpp): the asking and showing;
    // the document itself is the show's.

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

private:
    friend struct orvo::test::MainComponentAccess;   // the tests' way to the window's own parts

    //==============================================================================
    orvo::Show show;                    // first: everything below works on it

    // The show's parts this window uses most, named for short.
    RackEngine& engine { show.getEngine() };
    orvo::ShowControls& showControls { show.getControls() };
    orvo::ShowScenes& showScenes { show.getScenes() };
    SessionDocument& session { show.getSession() };

    /** The clocks the refresh reads: the steady clock of the timecode reader's lastFrameMs,
        and the millisecond counter of the notices' expiry. Tests replace them. */
    std::function<juce::uint32()> timecodeClockMs { [] { return orvo::timecode::steadyClockMs(); } };
    std::function<juce::uint32()> noticeClockMs { [] { return juce::Time::getMillisecondCounter(); } };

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
    orvo::OscRemote osc { engine, showScenes, showControls };   // after the show, which it acts on
    juce::Viewport viewport;
    RackList rackList { *this };
    std::unique_ptr<StripList> stripList;
    bool verticalView = false;
    std::map<RackEngine::Slot*, std::unique_ptr<PluginWindow>> editorWindows;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Component::SafePointer<juce::DialogWindow> pluginManagerWindow;
    juce::String statusText;
    bool micBlocked = false;
    int micCheckTicks = 0;
    juce::uint32 statusUntil = 0;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool isSelected, juce::Component* existing) override;
    void parentHierarchyChanged() override;

    // Construction steps, in the order the constructor runs them.
    void askForMicPermission();
    void setUpHeaderButtons();
    void setUpSceneControls();
    void setUpSwitches();
    void setUpSceneCommands();
    void setUpSessionCommands();
    void setUpRemoteControl();
    void startSession();
    void showSavedView();

    void setUpShowToggle (juce::ToggleButton&, const orvo::Setting<bool>&, std::function<void (bool)> applyToShow);
    void onMicPermissionAnswer (bool granted, bool wasUndetermined);
    void setViewedComponentForView();
    bool consoleShown() const noexcept;

    // What the rack views ask of their host (the rest of RackViewHost is public above).
    const RackEngine& engineToRead() const override;
    orvo::ShowControls& controlWritePath() override;
    void addRack() override;
    void removeRack (int rackId) override;
    void swapSlots (const RackEngine::Rack&, int slotIndex, int otherSlotIndex) override;
    void removePlugin (const RackEngine::Rack&, int slotIndex) override;

    // The show's notifications: the views show what changed.
    void sessionReplaced() override;
    void sessionLoaded (const juce::StringArray& failures) override;
    void currentFileChanged() override;
    void chainChanged() override;
    void slotRemoved (RackEngine::Slot&) override;
    void noticePosted (const juce::String& text, juce::uint32 lifetimeMs) override;
    void rackControlChanged (int rackId, orvo::ShowControls::Control, int slot) override;
    void muteAllChanged (bool muted) override;
    void sceneControlsRecalled() override;
    void sceneListChanged() override;
    void sceneRecalled (int index) override;
    void chaseChanged (bool on) override;

    // Scenes.
    juce::String incomingTimecodeText() const;
    void renameAnswered (int index, const juce::Optional<juce::String>& newName);
    void askToDeleteCurrentScene();
    void deleteConfirmed (const juce::ValueTree& scene);

    // Sessions.
    void askToRecover (const orvo::RecoveryOffer&);

    // Periodic refresh steps (MainComponentRefresh.cpp).
    void showTimecode (const orvo::ShowScenes::IncomingTimecode&, const std::vector<orvo::TimedScene>&);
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

    /** The open dialogs: their contents work on the show's device manager and plug-in list, so
        this member comes last and closes them before anything they use goes. */
    ToolWindows toolWindows { *this, frameworkLook };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
