#include "QuitSignals.h"

#include <atomic>
#include <csignal>

namespace orvo
{
namespace
{
std::atomic<bool> quitRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr int handledSignals[] { SIGTERM, SIGINT, SIGHUP };

extern "C" void requestQuit (int)
{
    quitRequested.store (true);
}

void setHandler (void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);

    for (auto signal : handledSignals)
        sigaction (signal, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quitAction)
    : onQuit (std::move (quitAction))
{
    quitRequested.store (false);
    setHandler (requestQuit);
    startTimer (50);
}

QuitSignals::~QuitSignals()
{
    stopTimer();
    setHandler (SIG_DFL);
}

void QuitSignals::timerCallback()
{
    if (quitRequested.exchange (false) && onQuit != nullptr)
        onQuit();
}

} // namespace orvo
