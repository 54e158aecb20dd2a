/*
 * Turns each scan into one request to a child process and a polled wait for its reply, then copies
 * the plug-in descriptions out of the reply's XML. The coordinator is kept from one request to the
 * next; a failure or the end of the scan destroys it, and the child with it. One mutex is held
 * through a whole request, so scanFinished waits for a running one to return.
 */
#include "OutOfProcessScanner.h"

namespace orvo::scan
{

namespace
{
constexpr int waitStepMs = 50;
}

OutOfProcessScanner::OutOfProcessScanner (SkipAction skipAction, juce::File executableToLaunch)
    : onSkipped (std::move (skipAction)),
      executable (std::move (executableToLaunch))
{
}

OutOfProcessScanner::~OutOfProcessScanner() = default;

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const std::lock_guard<std::mutex> lock (mutex);

    const auto skip = [&] (bool noResponse)
    {
        // Reset before the callback, so the next call finds no coordinator and launches a new
        // child.
        coordinator.reset();

        if (onSkipped != nullptr)
            onSkipped (fileOrIdentifier, noResponse);

        return false;
    };

    if (coordinator == nullptr)
    {
        coordinator = std::make_unique<Coordinator>();
        // The result is not needed: a failed launch leaves isConnected false, which the check
        // below turns into a skip.
        coordinator->launch (executable);
    }

    if (! coordinator->isConnected() || ! coordinator->sendRequest (format.getName(), fileOrIdentifier))
        return skip (false);

    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        // A cancelled scan adds nothing and reports nothing; the child stays until scanFinished.
        if (shouldExit())
            return true;

        const auto response = coordinator->waitForResponse (waitStepMs);

        if (response.kind == Coordinator::Response::connectionLost)
            return skip (false);

        if (response.kind == Coordinator::Response::reply)
        {
            if (response.xml != nullptr)
            {
                for (auto* element : response.xml->getChildIterator())
                {
                    auto description = std::make_unique<juce::PluginDescription>();

                    if (description->loadFromXml (*element))
                        result.add (description.release());
                }
            }

            return true;
        }

        // The unsigned difference stays right when the millisecond counter wraps. It is tested
        // only after an empty wait of 50 ms, so a hung child is given up shortly after 45000 ms.
        if (juce::Time::getMillisecondCounter() - start > responseTimeLimitMs)
            return skip (true);
    }
}

void OutOfProcessScanner::scanFinished()
{
    const std::lock_guard<std::mutex> lock (mutex);
    coordinator.reset();
}

juce::String skipNotice (const juce::String& fileOrIdentifier, bool noResponse)
{
    return juce::String (noResponse ? "Skipped (no response): " : "Skipped (crashed during scan): ")
         + juce::File (fileOrIdentifier).getFileNameWithoutExtension();
}

} // namespace orvo::scan
