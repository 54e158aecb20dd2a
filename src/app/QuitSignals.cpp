#include "QuitSignals.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// The signal handler writes one byte into this pipe; the message loop watches its reading
// end, so that nothing has to poll for a quit request.
int wakePipe[2] { -1, -1 };

constexpr int handledSignals[] { SIGTERM, SIGINT, SIGHUP };

extern "C" void requestQuit (int)
{
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);   // full pipe: a quit is already pending
    errno = savedErrno;
}

void setHandler (void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);

    for (auto signal : handledSignals)
        sigaction (signal, &action, nullptr);
}

/** Empties the pipe; true when a quit request was in it. */
bool takeQuitRequests()
{
    char bytes[64];
    bool requested = false;

    while (::read (wakePipe[0], bytes, sizeof (bytes)) > 0)
        requested = true;

    return requested;
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quitAction)
    : onQuit (std::move (quitAction))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (wakePipe[0] < 0);   // one at a time: the handler knows only one pipe

    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        wakePipe[0] = wakePipe[1] = -1;
        return;   // without the pipe the signals keep their default action
    }

    juce::LinuxEventLoop::registerFdCallback (wakePipe[0], [this] (int)
    {
        if (takeQuitRequests() && onQuit != nullptr)
            onQuit();
    });

    setHandler (requestQuit);
}

QuitSignals::~QuitSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (wakePipe[0] < 0)
        return;

    setHandler (SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (wakePipe[0]);

    for (auto& end : wakePipe)
    {
        ::close (end);
        end = -1;
    }
}

} // namespace orvo
