#include "SettingsFolder.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvo
{
juce::File settingsFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome).getChildFile ("Orvo Rack");

    return juce::File ("~/.config/Orvo Rack");
}

SettingsFolderLock::SettingsFolderLock (const juce::File& folder)
{
    folder.createDirectory();
    const auto path = folder.getChildFile ("host.lock").getFullPathName();
    fd = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
    {
        std::cerr << "Orvo Rack: cannot lock " << path << " (" << std::strerror (errno)
                  << "); starting without protection against a second Orvo Rack on these settings." << std::endl;
        return;
    }

    int result;

    do
        result = flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    taken = result != 0 && errno == EWOULDBLOCK;

    if (taken)
    {
        close (fd);
        fd = -1;
    }
}

SettingsFolderLock::~SettingsFolderLock()
{
    // Closing releases the lock. The file stays: removing it could let two hosts lock two
    // different files of the same name.
    if (fd >= 0)
        close (fd);
}

juce::String SettingsFolderLock::takenMessage (const juce::File& folder)
{
    return "another Orvo Rack is already running with the settings folder \"" + folder.getFullPathName() + "\".\n"
           "Only one Orvo Rack can use a settings folder, which holds its autosave and crash marker.\n"
           "To run another one, give it a settings folder of its own, for example:\n"
           "    XDG_CONFIG_HOME=\"$HOME/.config/orvo-second\" orvorack";
}
} // namespace orvo
