#pragma once

#include "ShowControls.h"
#include "TimecodeChase.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace orvo
{
/** The show's scenes: the list (the engine's "SCENES" tree), the current scene and every
    operation on them, and the timecode chase that recalls them. recallScene is the one
    entry for recalls, whatever asks for one: the scene list, keys, PREV and NEXT, MIDI
    Program Change, remote control and the chase. Runs with an engine and no window; views
    learn of changes through the Listener.

    Message thread only. */
class ShowScenes
{
public:
    /** Told on the message thread after each change. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** The scenes, their names or times, or the current scene changed without a recall. */
        virtual void sceneListChanged() = 0;

        /** A recall made scene index current. */
        virtual void sceneRecalled (int index) = 0;

        /** The chase was switched on or off. */
        virtual void chaseChanged (bool on) = 0;
    };

    /** Takes the engine's Program Change notification; the controls apply recalled scenes. */
    ShowScenes (RackEngine&, ShowControls&);
    ~ShowScenes();

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Reads the chase's setting, and keeps the settings to store it when it changes. */
    void readSettings (juce::PropertySet&);

    //==============================================================================
    int sceneCount() const;
    bool isSceneIndex (int index) const;

    /** The current scene's index, -1 when there is none. */
    int getCurrentScene() const noexcept        { return currentScene; }

    /** Recalls scene index (0-based) and makes it current; an index that is not a scene
        does nothing. */
    void recallScene (int index);

    /** NEXT and PREV: the scene after the current one (the last stays), the one before it
        (scene 1 stays); with no current scene, the first. */
    void recallNextScene();
    void recallPreviousScene();

    /** Stores a new scene, "Scene n", at the end and makes it current. */
    void storeNewScene();

    /** Captures the current scene again in its place, keeping its name and timecode. With
        no current scene it changes nothing and returns false. */
    bool updateCurrentScene();

    /** Renames the scene; an empty name is a name too. */
    void renameScene (int index, const juce::String& newName);

    /** Sets the scene's time from text ("HH:MM:SS:FF"), or clears it for an empty text or
        one starting "--". False, and the old time kept, for any other text. The chase
        settles again on the times as they are now. */
    bool setSceneTimecode (int index, const juce::String& text);

    /** Removes the current scene without recalling another one: the sound stays as it was,
        and no scene is current, so UPDATE overwrites nothing that was not recalled. */
    void deleteCurrentScene();

    /** After NEW, OPEN or a restored autosave replaced the show: no scene is current and
        the chase settles again. */
    void sessionReplaced();

    //==============================================================================
    // The chase, driven by the periodic refresh.

    /** Whether the chase recalls scenes; stored in the setting tcChase. Switching it
        makes the chase settle again at its next step, so it acts at once. */
    void setChaseOn (bool on);
    bool isChaseOn() const noexcept             { return chaseOn; }

    /** The engine's timecode as the refresh reads it at nowMs on the reader's steady clock. */
    struct IncomingTimecode
    {
        timecode::Status status;
        timecode::Time time;
        int rate;
        TimecodeChase::Frame frame;
    };

    IncomingTimecode readIncomingTimecode (juce::uint32 nowMs) const;

    /** The scenes whose time parses, as frame numbers at the rate; the others never fire. */
    std::vector<TimedScene> timedScenes (int rate) const;

    /** One step of the chase: while timecode runs and the frame is trusted, recalls the
        latest scene reached when it changed and is not current already. Frames are
        followed even while the chase is off, so that switching it on acts at once. */
    void chaseTimecode (const IncomingTimecode&, const std::vector<TimedScene>&);

private:
    juce::ValueTree scenes() const;

    RackEngine& engine;
    ShowControls& controls;
    juce::PropertySet* settings = nullptr;
    juce::ListenerList<Listener> listeners;
    int currentScene = -1;
    bool chaseOn = false;
    int lastChased = TimecodeChase::unsettled;   // the scene index the chase last settled on
    TimecodeChase timecodeChase;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShowScenes)
};
} // namespace orvo
