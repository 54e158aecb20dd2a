#include "PluginLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <set>
#include <string>
#include <vector>

namespace orvo
{
namespace
{
int collectPath (dl_phdr_info* info, size_t, void* paths)
{
    if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
        static_cast<std::vector<std::string>*> (paths)->emplace_back (info->dlpi_name);

    return 0;
}
} // namespace

void keepLoadedLibrariesMapped()
{
    static std::set<std::string> pinned;

    std::vector<std::string> loaded;
    dl_iterate_phdr (collectPath, &loaded);

    for (const auto& path : loaded)
    {
        if (pinned.count (path) != 0)
            continue;

        // RTLD_NODELETE on an already loaded library marks it never to be unloaded; the
        // reference taken here is never released.
        if (dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr)
            pinned.insert (path);
    }
}

} // namespace orvo
