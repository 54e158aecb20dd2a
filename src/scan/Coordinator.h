#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvo::scan
{
/** The command-line identifier that turns the host's executable into a scanner child. */
inline constexpr const char* childIdentifier = "orvorack-plugin-scanner";

/** The host's end of the connection to one scanner child.

    It launches the child, sends it scan requests from the scanning thread, and keeps the
    reply or the loss of the connection, which the framework reports on the connection's
    own thread, until the scanning thread takes it with waitForResponse.

    The framework neither reaps the child nor kills one that is stuck in a plug-in's code
    (such a child never handles the framework's kill message), so the coordinator finds the
    child's process id at launch and, when it is destroyed, ends that process itself:
    at once with SIGKILL when the child still owes a reply or never connected, otherwise
    after a short wait for it to quit on its own; then it reaps exactly that process. */
class Coordinator : public juce::ChildProcessCoordinator
{
public:
    /** What one wait brought. */
    struct Response
    {
        enum Kind
        {
            nothing = 0,        // nothing arrived within the wait
            reply = 1,          // a reply arrived; xml is null when it did not parse
            connectionLost = 2  // the child's end of the connection closed or stopped answering
        };

        int kind = nothing;
        std::unique_ptr<juce::XmlElement> xml;
    };

    Coordinator() = default;

    /** Ends and reaps the child process, if one was started. Any thread but the
        connection's. */
    ~Coordinator() override;

    /** Starts the child from the given executable in scanner mode, with 2500 ms for the
        connection to answer. Returns whether the child was started and its connection
        opened (whether the child takes part shows when the first request is written); a
        child that was started is ended by the destructor in any case. Call once; scanning
        thread. */
    bool launch (const juce::File& executable);

    /** True once launch has started the child and opened its connection (it may have been
        lost since). */
    bool isConnected() const noexcept                       { return connected; }

    /** The child's process id, or 0 when none was started or it could not be found. */
    int getChildProcessId() const noexcept                  { return childProcessId; }

    /** Sends one scan request; every request is answered by exactly one reply, in order.
        Returns false when there is no connection or the message could not be written.
        Scanning thread. */
    bool sendRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** Waits up to timeoutMs for the next reply or for the loss of the connection, and
        takes it. A loss wins over a reply seen in the same wait. Scanning thread. */
    Response waitForResponse (int timeoutMs);

    /** The request message: the format name and the file or identifier, each as UTF-8
        followed by a zero byte. */
    static juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** A reply from the child; connection thread. Parses it as an XML document and keeps
        it for the next wait, replacing a reply that was never taken. A reply to a request
        that an earlier wait gave up on (the scan was cancelled) is dropped, so that replies
        are never matched to the wrong request. */
    void handleMessageFromWorker (const juce::MemoryBlock& message) override;

    /** The child exited, crashed or stopped answering pings; connection thread (or the
        message thread for a missed ping). Kept until a wait takes it. */
    void handleConnectionLost() override;

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<juce::XmlElement> pendingReply;
    bool gotReply = false;
    bool connectionLost = false;
    int unansweredRequests = 0;

    bool connected = false;
    int childProcessId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Coordinator)
};

} // namespace orvo::scan
