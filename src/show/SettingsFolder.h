#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace orvo
{
/** The folder of the settings file, the autosave and the crash marker:
    $XDG_CONFIG_HOME/Orvo Rack, or ~/.config/Orvo Rack when XDG_CONFIG_HOME is not an
    absolute path. */
juce::File settingsFolder();

/** Holds the settings folder for one host for as long as this object lives: an exclusive
    lock (flock) on the file "host.lock" in the folder. A second host on the same folder
    would take the first one's crash marker and autosave for its own, so it must not start.
    The holder writes its process id into the file, so that a second host can find it.
    The lock ends with the process however it ends; the scanner children never inherit it.
    Message thread. */
class SettingsFolderLock
{
public:
    explicit SettingsFolderLock (const juce::File& folder);
    ~SettingsFolderLock();

    /** True when another process holds the folder. A folder that cannot be locked at all
        (no write access, no lock support) does not count as taken: a show never fails to
        start for want of a lock. */
    bool isTakenByAnotherHost() const noexcept      { return taken; }

    /** The process id of the host holding the folder, as it noted it in the lock file; 0
        when the folder is not taken or the holder is unknown. */
    pid_t getHolder() const noexcept                { return holder; }

    /** What to tell the user when the folder is taken. */
    static juce::String takenMessage (const juce::File& folder);

private:
    static void writeHolder (int lockFd);
    static pid_t readHolder (int lockFd);

    int fd = -1;
    bool taken = false;
    pid_t holder = 0;

    JUCE_DECLARE_NON_COPYABLE (SettingsFolderLock)
};
} // namespace orvo
