#pragma once

#include "RackList.h"
#include "RackLookAndFeel.h"
#include "StripView.h"
#include "engine/RackEngine.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_osc/juce_osc.h>

#include <map>

#include "PluginWindow.h"

/** The main window's content and the hub of the host: it owns the settings, the audio
    device manager, the plug-in catalogue, the engine, the OSC endpoints, the two rack views
    and the scene list, and tears them down in a fixed order.

    Everything here runs on the message thread. Its member functions live in files named
    for their concern: construction and destruction (MainComponent.cpp), settings
    (MainComponentSettings.cpp), layout and clicks (MainComponentLayout.cpp) and the
    periodic refresh (MainComponentRefresh.cpp).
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
    void resized() override;

    /** Shows a transient notice in the status line for the given time. */
    void showNotice (const juce::String& text, juce::uint32 lifetimeMs);

    /** Rebuilds the shown rack view, updates the scene list and lays out. Ends every change
        of the set of racks. */
    void rebuildRackViews();

    /** The settings file and the files kept next to it. */
    juce::PropertiesFile& settings();
    juce::File siblingOfSettings (const juce::String& fileName);

    /** Turns the console view on or off, as the view switch does. */
    void showVerticalView (bool vertical);

    /** The single hook after any change to a chain: repaints the views, arms the autosave. */
    void chainChanged();

    /** Refills the timecode source choices for the device's input channels. */
    void refreshTcSources();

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
    void showPluginMenu (RackEngine::Rack&, int slotIndex, juce::Component* target);

    /** Loads the plug-in a menu result names into the slot of the rack, if it still exists. */
    void pluginMenuChosen (int result, const PluginMenuChoices&, int rackId, int slotIndex);

    /** Opens the editor window of a slot's plug-in, or brings it to the front. */
    void openEditor (RackEngine::Slot&, const juce::String& rackName);

    /** Deletes the editor window shown for the slot, if it is still this window. */
    void closeEditor (RackEngine::Slot*, PluginWindow*);

    //==============================================================================
    bool oscIn = false;
    bool oscOut = false;
    int oscInPort = 8000;
    int oscOutPort = 9000;
    juce::String oscHost { "127.0.0.1" };
    juce::String oscStatus;
    juce::String oscLastMessage;
    juce::ApplicationProperties appProperties;
    juce::AudioDeviceManager deviceManager;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    RackEngine engine { formatManager, knownPluginList };
    RackLookAndFeel rackLookAndFeel;
    juce::Image metalTexture;
    juce::TextButton audioButton { "AUDIO / MIDI" };
    juce::TextButton pluginsButton { "PLUG-INS" };
    juce::TextButton newButton { "NEW" };
    juce::TextButton openButton { "OPEN" };
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton saveAsButton { "SAVE AS" };
    juce::ToggleButton muteAllButton { "MUTE ALL" };
    juce::ToggleButton multicoreButton { "MULTICORE" };
    juce::String statusLine;
    juce::Rectangle<int> statusArea { 700, 14, 300, 30 };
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
    int lastChased = -2;
    juce::OSCReceiver oscReceiver;
    juce::OSCSender oscSender;
    bool senderConnected = false;
    struct RackFeedback { float gain = 1000.0f, mute = -1.0f, solo = -1.0f; };
    std::vector<RackFeedback> rackFeedback;
    int lastSentScene = -2;
    int lastSentMuteAll = -1;
    juce::uint32 lastTcSendMs = 0;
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
    int autosaveCountdown = 0;
    int autosaveTicks = 0;

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}

    // Construction steps, in the order the constructor runs them.
    void configureSettings();
    void openAudioDevice();
    void askForMicPermission();
    void setUpHeaderButtons();
    void setUpSceneControls();
    void readSettings();
    void startSession();

    void onMicPermissionAnswer (bool granted, bool wasUndetermined);
    void applyTimecodeSource (int sourceSetting);
    void setViewedComponentForView();

    // Periodic refresh steps (MainComponentRefresh.cpp).
    void refreshRackViews();
    juce::String deviceStatusText();
    void recheckMicPermission();
    juce::String currentStatusText();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
