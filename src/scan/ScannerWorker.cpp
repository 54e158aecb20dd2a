/*
 * Answers scan requests that arrive as messages: each is tried at once on the delivering thread,
 * and one that scan leaves undone is queued and scanned again from the async update. Both paths
 * end in send, so a format that throws still gets its request answered. The mutex guards the queue
 * and is held across each scan and its reply, so the two paths never scan at the same time.
 */
#include "ScannerWorker.h"

namespace orvo::scan
{

Worker::Worker (std::function<void()> connectionLostAction)
    : onConnectionLost (std::move (connectionLostAction))
{
    formatManager.addDefaultFormats();
}

void Worker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    bool done = false;
    const auto results = scan (message, done, false);

    if (done)
    {
        send (results);
    }
    else
    {
        pendingRequests.push_back (message);
        triggerAsyncUpdate();
    }
}

void Worker::handleConnectionLost()
{
    if (onConnectionLost != nullptr)
        onConnectionLost();
}

void Worker::handleAsyncUpdate()
{
    // Several triggers can merge into one callback, so the whole queue is drained here. The lock
    // is released between requests, which lets new ones be added.
    for (;;)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (pendingRequests.empty())
            return;

        bool done = false;
        send (scan (pendingRequests.front(), done, true));
        pendingRequests.pop_front();
    }
}

juce::OwnedArray<juce::PluginDescription> Worker::scan (const juce::MemoryBlock& request, bool& done, bool onMessageThread)
{
    juce::MemoryInputStream stream (request, false);
    const auto formatName = stream.readString();
    const auto identifier = stream.readString();

    juce::OwnedArray<juce::PluginDescription> results;
    juce::AudioPluginFormat* format = nullptr;

    for (auto* candidate : formatManager.getFormats())
        if (candidate->getName() == formatName)
            format = candidate;

    if (format == nullptr)
    {
        // Counts as done, so the host gets an empty list at once instead of waiting out its time
        // limit.
        done = true;
        return results;
    }

    juce::PluginDescription description;
    description.fileOrIdentifier = identifier;
    description.uniqueId = 0;
    description.deprecatedUid = 0;

    if (onMessageThread
         || juce::MessageManager::existsAndIsCurrentThread()
         || format->requiresUnblockedMessageThreadDuringCreation (description))
    {
        try
        {
            format->findAllTypesForFile (results, identifier);
        }
        catch (...)
        {
            // Types added before the exception go too: a file that yields two and then throws is
            // answered with none.
            results.clear();
        }

        done = true;
    }

    return results;
}

void Worker::send (const juce::OwnedArray<juce::PluginDescription>& results)
{
    // Without results this stays an empty element, which still parses as a reply.
    juce::XmlElement list ("LIST");

    for (auto* description : results)
        list.addChildElement (description->createXml().release());

    const auto text = list.toString();

    // A reply only ever follows a request, so the worker has connected; once the
    // connection is lost the write fails and the reply is dropped.
    sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

} // namespace orvo::scan
