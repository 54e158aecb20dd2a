#pragma once

// The show's fixtures: listeners that record what the scenes and the write path tell, and a
// show (controls and scenes) on an engine of its own with no window. The benchmarks use them too.

#include "show/ShowScenes.h"
#include "support/EngineFixtures.h"

#include <functional>
#include <tuple>
#include <vector>

namespace orvo::test
{
/** Records what the show's scenes tell their listeners; onRecall runs at each recall. */
struct SceneEvents : ShowScenes::Listener
{
    explicit SceneEvents (ShowScenes& scenesToWatch) : scenes (scenesToWatch)     { scenes.addListener (this); }
    ~SceneEvents() override                                                     { scenes.removeListener (this); }

    void sceneListChanged() override        { ++listChanges; }
    void chaseChanged (bool on) override    { chaseChanges.push_back (on); }

    void sceneRecalled (int index) override
    {
        recalls.push_back (index);

        if (onRecall != nullptr)
            onRecall (index);
    }

    ShowScenes& scenes;
    std::vector<int> recalls;
    std::vector<bool> chaseChanges;
    int listChanges = 0;
    std::function<void (int)> onRecall;
};

/** Records what the write path tells its listeners, one entry per notification. */
struct ControlEvents : ShowControls::Listener
{
    explicit ControlEvents (ShowControls& controlsToWatch) : controls (controlsToWatch)  { controls.addListener (this); }
    ~ControlEvents() override                                                        { controls.removeListener (this); }

    void rackControlChanged (int rackId, ShowControls::Control control, int slot) override
    {
        changes.emplace_back (rackId, control, slot);
    }

    void muteAllChanged (bool muted) override   { muteAll.push_back (muted); }
    void sceneControlsRecalled() override       { ++sceneRecalls; }

    /** Every notification so far, of any kind. */
    int count() const noexcept      { return (int) changes.size() + (int) muteAll.size() + sceneRecalls; }

    ShowControls& controls;
    std::vector<std::tuple<int, ShowControls::Control, int>> changes;
    std::vector<bool> muteAll;
    int sceneRecalls = 0;
};

/** The show without a window: an engine on a simulated device, its write path and its scenes. */
struct ShowHarness
{
    EngineHarness harness;
    RackEngine& engine { harness.engine };
    ShowControls controls { engine };
    ShowScenes scenes { engine, controls };
};
} // namespace orvo::test
