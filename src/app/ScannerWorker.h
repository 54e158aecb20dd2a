#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace oscan
{

/** The scanner child's end of the connection to the host. The child lives until the
    connection is lost, then runs onConnectionLost (which ends the process). */
class Worker : public juce::ChildProcessWorker
{
public:
    explicit Worker (std::function<void()> connectionLostAction);

    void handleConnectionLost() override;

private:
    std::function<void()> onConnectionLost;
    juce::AudioPluginFormatManager formatManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
};

} // namespace oscan
