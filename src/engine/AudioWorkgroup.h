#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace orvo
{

/** Stands in for the audio workgroup of the running device. Operating systems that group
    real-time threads let the workers join the device's group; JUCE 7 on Linux offers no such
    group, so every device here gives an invalid one and the workers never join. The value
    type keeps the workers' join-and-renew logic in one place. */
class AudioWorkgroup
{
public:
    /** A worker's membership of one workgroup; released when the token is reset or destroyed. */
    class Token
    {
    public:
        bool isMemberOf (const AudioWorkgroup& group) const noexcept   { return groupId != 0 && groupId == group.id; }
        void leave() noexcept                                          { groupId = 0; }

    private:
        friend class AudioWorkgroup;
        int groupId = 0;
    };

    AudioWorkgroup() = default;

    /** The workgroup of a running device: always invalid on this platform. */
    static AudioWorkgroup of (juce::AudioIODevice*) noexcept   { return {}; }

    bool isValid() const noexcept                  { return id != 0; }

    /** Joins this workgroup with the given token (leaving any group it held). */
    void join (Token& token) const noexcept        { token.groupId = id; }

private:
    int id = 0;
};

} // namespace orvo
