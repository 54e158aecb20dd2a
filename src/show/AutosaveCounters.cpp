#include "AutosaveCounters.h"

bool AutosaveCounters::tick (bool canWrite) noexcept
{
    const auto changeDue = countdown > 0 && --countdown == 0;
    const auto periodicDue = ++ticksSincePeriodicSave >= ticksBetweenPeriodicSaves;

    if (periodicDue)
        ticksSincePeriodicSave = 0;

    if (! (changeDue || periodicDue))
        return false;

    if (canWrite)
        return true;

    countdown = 1;   // the first tick at which it can be written
    return false;
}
