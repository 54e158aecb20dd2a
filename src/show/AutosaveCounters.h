#pragma once

#include "RefreshRate.h"

/** When the session is autosaved, counted in ticks of the periodic refresh: 2 s after the
    last change, and once a minute whatever happened. An autosave that falls due while it
    cannot be written (a load still creating plug-ins, the recovery question still open) is
    due again at every tick until it can be.

    A plain value, advanced only by its owner's refresh; message thread. */
class AutosaveCounters
{
public:
    static constexpr int ticksAfterChange = orvo::refreshTicks (2000);
    static constexpr int ticksBetweenPeriodicSaves = orvo::refreshTicks (60000);

    /** A change to the session: the autosave follows ticksAfterChange ticks after the last one. */
    void changed() noexcept     { countdown = ticksAfterChange; }

    /** Advances one tick; true when the autosave is to be written now. canWrite says whether
        it can be written at this tick. */
    bool tick (bool canWrite) noexcept;

    /** The ticks until the autosave that a change has armed; 0 when none is armed. */
    int ticksUntilChangeSave() const noexcept      { return countdown; }

private:
    int countdown = 0;
    int ticksSincePeriodicSave = 0;
};
