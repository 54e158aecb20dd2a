#pragma once

#include "e2e/Harness.h"
#include "e2e/OscClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <utility>

/** A show of real LV2 plug-ins for the end-to-end tests that drive the host for a long time
    (the kill trials, the soak): the plug-ins, the show's files written before the host
    starts, and the host driven as a user and a remote control drive it (clicks and menu keys
    in its window, OSC messages). */
namespace orvo::e2e
{

/** Two plug-ins of the distribution (mda-lv2) with the state a fresh instance gives. */
struct Lv2Plugins
{
    Lv2Plugins();

    juce::PluginDescription delay, ambience;
    juce::String delayState, ambienceState;
};

/** What a prepared show holds. */
struct ShowPlan
{
    int racks = 3;
    int pluginsPerRack = 4;     // in the even slots, then the odd ones; Delay and Ambience taking turns
    int scenes = 0;             // each holding every rack's gain and every plug-in's state
};

/** The "ORVORACK" tree of the plan: racks 1 ... n fed by input pair 1. */
juce::ValueTree makeShow (const Lv2Plugins&, const ShowPlan&);

/** Writes the show as the session's autosave and as the file last worked on, and settings
    that list the plug-ins and receive OSC on the port (none when 0). Throws when a file
    cannot be written. */
void writeShowFiles (Session&, const juce::ValueTree& show, const juce::File& showFile, const Lv2Plugins&,
                     int oscPort = 0);

/** A file's inode and modification time in nanoseconds: a file rewritten in place or replaced
    by a rename has another. Nothing when there is no file. */
std::pair<juce::int64, juce::int64> fileVersion (const juce::File&);

/** Waits until the host has written its autosave anew, as it does once the plug-ins of a
    session it loaded are all in; false after the time-out. */
bool waitForAutosave (const Session&, std::pair<juce::int64, juce::int64> versionBefore, int timeoutMs = 20000);

//==============================================================================
/** Drives a running host through its main window: clicks at the places its layout gives the
    controls, and the keys of the menus these open, each step once the menu has appeared or
    gone (a menu is a window of its own). Only the first five rack rows, which the window
    shows without scrolling, are reached. The driver expects no other window of the host to
    open or close while it runs. */
class HostDriver
{
public:
    HostDriver (Session&, unsigned long window);

    static constexpr int visibleRows = 5;

    // The header's SAVE and the scene panel's STORE NEW.
    bool clickSave();
    bool clickStoreScene();

    /** The button below the last rack row. */
    bool clickAddRack (int numRacks);

    /** Right-click on an empty slot and the plug-in menu's one submenu (the maker of both):
        Ambience, or Delay. */
    bool loadPlugin (int rackIndex, int slotIndex, bool delay);

    /** Right-click on a plug-in and its menu's "Move left" or "Move right". */
    bool movePlugin (int rackIndex, int slotIndex, bool right);

    /** Right-click on a plug-in, its menu's "Replace...", and the plug-in menu as above. */
    bool replacePlugin (int rackIndex, int slotIndex, bool delay);

private:
    /** Right-click on a slot; true once the menu it opens has appeared. */
    bool rightClickSlot (int rackIndex, int slotIndex);

    /** Presses keys (xdotool key names) in the open menu; true once every menu has gone. */
    bool chooseInMenu (const juce::StringArray& keys);

    bool pressKeys (const juce::StringArray& keys);

    /** The host's visible windows (X window numbers). */
    juce::StringArray hostWindows() const;

    /** Waits for a visible window of the host that is not among these: a menu opened. */
    bool waitForNewWindow (const juce::StringArray& before);

    static juce::StringArray pluginMenuKeys (bool delay);

    Session& session;
    unsigned long window;
    int width = 0, height = 0;
    int windowsWithoutMenus = 0;    // the host's visible windows when the driver started
};

/** How the recovery question after a crash was answered with "Reload": by a click on its
    first button, or, when the click found no button there, by the button's key, R. */
enum class ReloadAnswer { none, clicked, byKey };

/** Waits for the recovery question and answers "Reload"; none when no question came or it
    took no answer. */
ReloadAnswer answerReload (Session&);

//==============================================================================
/** Sends OSC messages to a host on this machine. */
class OscRemoteControl
{
public:
    explicit OscRemoteControl (int port);

    bool send (const juce::OSCMessage&);

private:
    juce::OSCSender sender;
    bool connected = false;
};

} // namespace orvo::e2e
