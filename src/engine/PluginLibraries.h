#pragma once

namespace orvo
{

/** Keeps every shared library now loaded in the process mapped until the process exits.

    Some plug-ins leave a thread of their own running for a moment after their instance is
    destroyed; if the framework then unloads their library, that thread runs into unmapped
    code and takes the host down. Called on the message thread each time a plug-in instance
    has been created, so a plug-in's binary stays loaded once it has been used. */
void keepLoadedLibrariesMapped();

} // namespace orvo
