/*
 * Registers the default plug-in formats at construction and turns a lost connection into the
 * supplied callback.
 */
#include "ScannerWorker.h"

namespace oscan
{

Worker::Worker (std::function<void()> connectionLostAction)
    : onConnectionLost (std::move (connectionLostAction))
{
    formatManager.addDefaultFormats();
}

void Worker::handleConnectionLost()
{
    if (onConnectionLost != nullptr)
        onConnectionLost();
}

} // namespace oscan
