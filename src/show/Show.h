#pragma once

#include "AudioDeviceKeeper.h"
#include "PluginChangeFlag.h"
#include "SessionDocument.h"
#include "SettingsStore.h"
#include "ShowControls.h"
#include "ShowScenes.h"
#include "engine/JackMidiInput.h"
#include "engine/RackEngine.h"
#include "recorder/CrashHistory.h"
#include "scan/MissingPluginCheck.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace orvo
{
/** The whole show without a window: the settings, the audio device and its keeper, the
    plug-in formats and the known-plug-in list, the engine, the JACK MIDI input, the check of
    plug-ins a session names that the list lacks, the write path of the controls, the scenes
    and the session document. It builds them in an order where each outlives what uses it,
    and wires what belongs to the show: a replaced session resets the scenes, a chain change
    listens to its plug-ins and arms the autosave, plug-ins not in the list are checked at
    once, the saved switches (multicore, Program Change recall, the timecode source, the
    chase, JACK MIDI) reach the engine at construction.

    Its clients (the window, later a host without one, remote control) listen and ask: they
    act through the accessors' objects and the operations here, and learn through Listener.

    Message thread only, everything here, unless a function says otherwise. */
class Show : private juce::ChangeListener,
             private ShowControls::Listener
{
public:
    /** Told on the message thread. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** NEW, OPEN or a restore put new racks into the engine (their plug-ins may still be
            on their way); the scenes have already forgotten the old session's current scene. */
        virtual void sessionReplaced() {}

        /** The plug-ins of an OPEN or a restore have all arrived; a line for each that failed. */
        virtual void sessionLoaded (const juce::StringArray& /*failures*/) {}

        /** The session's current file changed (SAVE AS, OPEN, NEW). */
        virtual void currentFileChanged() {}

        /** A chain changed (a plug-in installed or removed, a bypass, a session loaded). */
        virtual void chainChanged() {}

        /** The entry has left the audio path and is about to be destroyed. */
        virtual void slotRemoved (RackEngine::Slot&) {}

        /** A line for the status line, to be shown for this long. */
        virtual void noticePosted (const juce::String& /*text*/, juce::uint32 /*lifetimeMs*/) {}
    };

    /** Opens the settings, loads the plug-in list, opens the saved audio device and applies
        the saved switches. The session is not started yet: see start(). */
    Show();

    /** Ends the show (end()) and clears the engine's session before its parts go. */
    ~Show() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Starts the session: restores the autosave, or after a crash keeps its copy, counts the
        crash against the plug-in that caused it (getCrashHistory) and leaves the crash
        question in getSession().pendingRecovery() for a client to ask. Call once, after the
        listeners are attached, so that they hear its notices. */
    void start();

    /** At a normal quit: writes the last autosave, takes the engine off the audio device and
        closes the device. Once; the destructor calls it when nobody did. */
    void end();

    /** Called once the process is about to end (the application's shutdown), before the
        show goes: the audio device and the JACK MIDI port are then only closed when the show
        ends, and freed as the process exits (see AudioDeviceKeeper::keepUntilExit). */
    void endWithTheProcess() noexcept;

    //==============================================================================
    // The parts. Message thread, unless the part's own header allows another.

    RackEngine& getEngine() noexcept                                { return engine; }
    const RackEngine& getEngine() const noexcept                    { return engine; }
    ShowControls& getControls() noexcept                            { return controls; }
    ShowScenes& getScenes() noexcept                                { return scenes; }
    SessionDocument& getSession() noexcept                          { return session; }
    juce::PropertiesFile& getSettings()                             { return settings.get(); }
    SettingsStore& getSettingsStore() noexcept                      { return settings; }
    juce::AudioDeviceManager& getDeviceManager() noexcept           { return deviceManager; }
    AudioDeviceKeeper& getDeviceKeeper() noexcept                   { return deviceKeeper; }
    const AudioDeviceKeeper& getDeviceKeeper() const noexcept       { return deviceKeeper; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept     { return formatManager; }
    juce::KnownPluginList& getKnownPluginList() noexcept            { return knownPluginList; }
    const juce::KnownPluginList& getKnownPluginList() const noexcept    { return knownPluginList; }
    JackMidiInput& getJackMidi() noexcept                           { return jackMidi; }

    /** The plug-ins that have crashed the host, as the settings hold them; saveCrashHistory
        stores a change. */
    recorder::CrashHistory& getCrashHistory() noexcept              { return crashHistory; }
    const recorder::CrashHistory& getCrashHistory() const noexcept  { return crashHistory; }
    void saveCrashHistory();

    //==============================================================================
    // Operations that several clients share.

    /** The single hook after any change to a chain: listens to new plug-ins, arms the
        autosave, tells the listeners. */
    void chainChanged();

    /** One tick of the autosave, as the periodic refresh runs it: takes in the plug-ins'
        own edits and lets the document autosave when that is due and possible. */
    void tickAutosave();

    /** The saved switches: each applies to the engine at once and is stored. */
    void setMulticore (bool on);
    void setProgramChangeRecall (bool on);

    /** The timecode source by its stored number (orvo::TimecodeSource, orvo::ltcSourceCode). */
    void setTimecodeSource (int code);

    /** Fills the plug-in list from the setting "pluginList", up to the entry limit; the
        entries beyond stay in the setting until the list changes. */
    void loadPluginList();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // A bypass switched through the write path changes the chain as an install does.
    void rackControlChanged (int rackId, ShowControls::Control, int slot) override;
    void muteAllChanged (bool) override {}
    void sceneControlsRecalled() override {}

    void installPluginScanner();
    void openAudioDevice();
    void applySavedSwitches();
    void wireSession();
    void wireEngine();
    void listenToPlugins();
    void pluginRemoved (RackEngine::Slot&);
    void checkMissingPlugins (const juce::Array<juce::PluginDescription>&);
    void post (const juce::String& notice, juce::uint32 lifetimeMs);
    void stopAudio();

    SettingsStore settings;
    std::unique_ptr<juce::AudioDeviceManager> ownedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
    juce::AudioDeviceManager& deviceManager = *ownedDeviceManager;   // outlives the show when the process ends with it
    bool endsWithTheProcess = false;
    AudioDeviceKeeper deviceKeeper { deviceManager };   // opens the chosen device and reopens it when lost
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    recorder::CrashHistory crashHistory;
    PluginChangeFlag pluginChanges;     // before the engine: it outlives every plug-in that may call it
    RackEngine engine { formatManager, knownPluginList };
    scan::MissingPluginCheck missingPluginCheck { formatManager, knownPluginList };   // scans into the list until it goes
    JackMidiInput jackMidi { engine };                  // after the engine, which it feeds until it goes
    ShowControls controls { engine };                   // the one write path of the rack controls
    ShowScenes scenes { engine, controls };             // the scenes, their recall and the chase
    SessionDocument session { engine, settings.get() };
    juce::ListenerList<Listener> listeners;
    bool ended = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Show)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Show)
};
} // namespace orvo
