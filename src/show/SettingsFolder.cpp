/*
 * Finds the settings folder and guards it with a non-blocking flock on a file inside it. The
 * constructor either keeps the locked descriptor open and notes its process id, or reads the id of
 * the other holder and closes the file. The open descriptor is the lock, so fd must stay open
 * until the destructor.
 */
#include "SettingsFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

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
    // There is no O_TRUNC, as opening must not wipe the id a running holder has noted.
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

    // Only EWOULDBLOCK means that someone else holds the lock. Any other error leaves taken false
    // and writes no id.
    taken = result != 0 && errno == EWOULDBLOCK;

    if (taken)
    {
        holder = readHolder (fd);
        close (fd);
        fd = -1;
        return;
    }

    if (result == 0)
        writeHolder (fd);
}

void SettingsFolderLock::writeHolder (int lockFd)
{
    const auto text = std::to_string (getpid()) + "\n";

    // Emptied first, so that a shorter id leaves no digits of a longer, older one behind.
    if (ftruncate (lockFd, 0) != 0 || pwrite (lockFd, text.data(), text.size(), 0) != (ssize_t) text.size())
        std::cerr << "Orvo Rack: cannot note this process in the lock file (" << std::strerror (errno) << ")." << std::endl;
}

pid_t SettingsFolderLock::readHolder (int lockFd)
{
    char text[24] {};
    // One byte less than the zeroed buffer, which keeps the text terminated for strtol.
    const auto got = pread (lockFd, text, sizeof (text) - 1, 0);

    // The file can still be empty when the holder has locked it but not yet written its id.
    if (got <= 0)
        return 0;

    // Written by another process: anything but a plausible process id counts as unknown.
    const auto value = std::strtol (text, nullptr, 10);
    // "4242" followed by a line break gives 4242; text without a leading number gives 0, as do 1
    // and negative values.
    return value > 1 && value <= (1L << 22) ? (pid_t) value : 0;   // the kernel's largest pid_max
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
