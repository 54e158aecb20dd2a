// The scene list and its operations, the one entry for recalls, and the timecode chase.
// Message thread only; the scenes themselves live in the engine's "SCENES" tree.

#include "ShowScenes.h"

#include "SettingsKeys.h"
#include "engine/SessionFormat.h"

namespace orvo
{
ShowScenes::ShowScenes (RackEngine& engineToUse, ShowControls& controlsToUse)
    : engine (engineToUse), controls (controlsToUse)
{
    // The program number is used directly as a zero-based scene index; recallScene ignores a
    // program beyond the list.
    engine.onProgramChange = [this] (int program) { recallScene (program); };
}

ShowScenes::~ShowScenes()
{
    // The hook captures this object, and the engine outlives it, so it must not stay set.
    engine.onProgramChange = nullptr;
}

void ShowScenes::addListener (Listener* listener)       { listeners.add (listener); }
void ShowScenes::removeListener (Listener* listener)    { listeners.remove (listener); }

void ShowScenes::readSettings (juce::PropertySet& settingsToUse)
{
    // Keeps a pointer, so the settings must outlive this object. Until this is called, setChaseOn
    // works but stores nothing. Listeners are not told of the value read here.
    settings = &settingsToUse;
    chaseOn = setting::tcChase.readFrom (settingsToUse);
}

juce::ValueTree ShowScenes::scenes() const
{
    return engine.getScenes();
}

int ShowScenes::sceneCount() const
{
    return scenes().getNumChildren();
}

bool ShowScenes::isSceneIndex (int index) const
{
    return juce::isPositiveAndBelow (index, sceneCount());
}

//==============================================================================
void ShowScenes::recallScene (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isSceneIndex (index))
        return;

    // currentScene changes only after the controls are set, so a listener of ShowControls still
    // sees the previous index while this call runs. An index out of range returns earlier and
    // leaves the current scene alone.
    controls.recallScene (scenes().getChild (index));
    currentScene = index;
    listeners.call ([index] (Listener& l) { l.sceneRecalled (index); });
}

void ShowScenes::recallNextScene()
{
    // Stops at the last scene and recalls it again: with 3 scenes and index 2 current, jmin (3, 2)
    // gives 2. With no current scene (-1) it starts at 0; an empty list gives -1, which
    // recallScene ignores.
    recallScene (juce::jmin (currentScene + 1, sceneCount() - 1));
}

void ShowScenes::recallPreviousScene()
{
    // From index 2 it goes to 1; from 1, 0 or no current scene it goes to 0.
    recallScene (currentScene >= 2 ? currentScene - 1 : 0);
}

void ShowScenes::storeNewScene()
{
    // The name is built before the scene is added, so the fourth scene becomes "Scene 4".
    scenes().appendChild (engine.captureScene ("Scene " + juce::String (sceneCount() + 1)), nullptr);
    currentScene = sceneCount() - 1;
    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
}

bool ShowScenes::updateCurrentScene()
{
    if (! isSceneIndex (currentScene))
        return false;

    auto list = scenes();
    // A ValueTree refers to shared data, so old stays readable after its removal from the list.
    const auto old = list.getChild (currentScene);
    auto scene = engine.captureScene (old.getProperty (session::name).toString());

    // A fresh capture gets only the name passed to it, so the timecode is carried over by hand, or
    // the scene would drop out of the chase.
    if (old.hasProperty (session::tc))
        scene.setProperty (session::tc, old.getProperty (session::tc), nullptr);

    // The new scene goes in at the same index, which keeps the order and leaves currentScene
    // valid.
    list.removeChild (currentScene, nullptr);
    list.addChild (scene, currentScene, nullptr);
    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
    return true;
}

void ShowScenes::renameScene (int index, const juce::String& newName)
{
    if (isSceneIndex (index))
        scenes().getChild (index).setProperty (session::name, newName, nullptr);

    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
}

bool ShowScenes::setSceneTimecode (int index, const juce::String& text)
{
    if (! isSceneIndex (index))
        return true;

    auto scene = scenes().getChild (index);
    const auto trimmed = text.trim();
    timecode::Time time;
    auto valid = true;

    // Empty text or a dash placeholder clears the timecode. Valid text is stored in the form
    // toString gives it; text that does not parse leaves the old timecode in place and returns
    // false.
    if (trimmed.isEmpty() || trimmed.startsWith ("--"))
        scene.removeProperty (session::tc, nullptr);
    else if (timecode::parse (trimmed.toStdString(), time))
        scene.setProperty (session::tc, juce::String (timecode::toString (time)), nullptr);
    else
        valid = false;

    lastChased = TimecodeChase::unsettled;
    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
    return valid;
}

void ShowScenes::deleteCurrentScene()
{
    if (currentScene < 0)
        return;

    scenes().removeChild (currentScene, nullptr);
    // With -1, recallNextScene starts again from the first scene.
    currentScene = -1;
    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
}

void ShowScenes::sessionReplaced()
{
    currentScene = -1;
    lastChased = TimecodeChase::unsettled;
    listeners.call ([] (Listener& l) { l.sceneListChanged(); });
}

//==============================================================================
void ShowScenes::setChaseOn (bool on)
{
    if (on == chaseOn)
        return;

    chaseOn = on;
    lastChased = TimecodeChase::unsettled;   // the next running step recalls the scene reached, unless it is current

    if (settings != nullptr)
        setting::tcChase.writeTo (*settings, on);

    listeners.call ([on] (Listener& l) { l.chaseChanged (on); });
}

ShowScenes::IncomingTimecode ShowScenes::readIncomingTimecode (juce::uint32 nowMs) const
{
    const auto& reader = engine.getTimecodeReader();
    // The rate is read once, so the frame number and the frames per second below agree even if the
    // reader's rate changes meanwhile.
    const auto rate = reader.rate.load();
    const auto time = timecode::unpack (reader.time.load());

    return { reader.statusAt (nowMs), time, rate,
             { reader.frameCount.load(), frameNumber (time, rate),
               static_cast<juce::uint32> (reader.lastFrameMs.load()), timecode::framesPerSecond (rate) } };
}

std::vector<TimedScene> ShowScenes::timedScenes (int rate) const
{
    std::vector<TimedScene> timed;
    const auto list = scenes();

    for (int i = 0; i < list.getNumChildren(); ++i)
    {
        const auto* text = list.getChild (i).getPropertyPointer (session::tc);
        timecode::Time time;

        // Each entry keeps its index in the full list: if only scenes 0 and 2 have a timecode, the
        // result holds 0 and 2. Frame numbers depend on the rate, so the list must be built with
        // the rate of the timecode it is compared with.
        if (text != nullptr && timecode::parse (text->toString().toStdString(), time))
            timed.push_back ({ i, frameNumber (time, rate) });
    }

    return timed;
}

// A frame that disagrees with its neighbours is not acted on until the next frame confirms
// it (TimecodeChase::trusts).
void ShowScenes::chaseTimecode (const IncomingTimecode& incoming, const std::vector<TimedScene>& timed)
{
    if (incoming.status != timecode::Status::running)
        return;

    // trusts() stands first so that it sees running frames even while the chase is off; the other
    // way round, the first frame after switching on would be judged against an old one.
    if (! timecodeChase.trusts (incoming.frame) || ! chaseOn)
        return;

    const auto reached = TimecodeChase::sceneReachedAt (timed, incoming.frame.frame);

    // A negative result means no recall is due. A scene that is due takes the same path as a
    // manual recall, so currentScene and the listeners follow.
    if (const auto due = TimecodeChase::sceneToRecall (reached, lastChased, currentScene); due >= 0)
        recallScene (due);
}
} // namespace orvo
