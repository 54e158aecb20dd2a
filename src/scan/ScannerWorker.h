#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>
#include <mutex>

namespace orvo::scan
{

/** The scanner child's end of the connection to the host.

    Each request from the host names a plug-in format and a file or identifier; the worker
    scans it with its own format manager (the same default formats as the host, so format
    names match) and answers with exactly one reply: the text of an XML element "LIST"
    holding one PluginDescription element per type found, in the order the format reported
    them. Scans run on the child's message thread unless the format needs that thread to
    stay free, in which case they run at once on the connection thread.

    The child lives until the connection is lost, then runs onConnectionLost (which ends
    the process). */
class Worker : public juce::ChildProcessWorker,
               private juce::AsyncUpdater
{
public:
    /** connectionLostAction runs, on whatever thread noticed it, when the host goes away. */
    explicit Worker (std::function<void()> connectionLostAction);

    /** A request from the host; runs on the connection thread. A scan that may not run
        here is queued for the message thread. Empty messages are ignored. */
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;

    /** Connection thread or message thread: runs onConnectionLost. */
    void handleConnectionLost() override;

    /** Scans the format and file or identifier named by a request. Sets done when the scan
        was made (or needs no plug-in code: the format is unknown), and leaves it false when
        it must be repeated on the message thread. An exception from the plug-in gives no
        types. Any thread; onMessageThread says the caller may run plug-in code here. */
    juce::OwnedArray<juce::PluginDescription> scan (const juce::MemoryBlock& request, bool& done, bool onMessageThread);

    /** Sends the reply for one request to the host, or drops it when there is no connection. */
    void send (const juce::OwnedArray<juce::PluginDescription>& results);

private:
    /** Message thread: runs the deferred requests, oldest first, each with its reply. */
    void handleAsyncUpdate() override;

    std::function<void()> onConnectionLost;
    std::mutex mutex;
    std::deque<juce::MemoryBlock> pendingRequests;
    juce::AudioPluginFormatManager formatManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
};

} // namespace orvo::scan
