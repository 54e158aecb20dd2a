#pragma once

namespace orvo
{

/** Keeps every shared library now loaded in the process mapped until the process exits.

    Work of some plug-ins still runs for a moment after their instance is destroyed (on the
    framework's shared LV2 worker thread, or on a thread of the plug-in's own); if their
    library is unloaded meanwhile, that work runs into unmapped code and takes the host down. Called on the message thread each time a plug-in instance
    has been created, so a plug-in's binary stays loaded once it has been used. */
void keepLoadedLibrariesMapped();

} // namespace orvo
