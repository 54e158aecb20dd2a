#include "CrashHandler.h"

#include "FlightRecorder.h"

#include <cstdlib>

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace orvo::recorder
{
namespace
{
constexpr int numHandled = (int) (sizeof (handledSignals) / sizeof (handledSignals[0]));
struct sigaction previousActions[numHandled];
bool installed = false;

// Enough for the handler itself, and more than the default minimum for a deep overflow.
constexpr size_t alternateStackBytes = 64 * 1024;

std::uint64_t instructionOf (void* context) noexcept
{
   #if defined (__x86_64__)
    return (std::uint64_t) static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_RIP];
   #elif defined (__aarch64__)
    return (std::uint64_t) static_cast<ucontext_t*> (context)->uc_mcontext.pc;
   #else
    (void) context;
    return 0;
   #endif
}

/** The plug-in index + 1 whose binary holds the address; 0 when none does. */
std::int32_t binaryPluginOf (const Layout& layout, std::uint64_t address) noexcept
{
    const auto count = layout.numBinaryRanges.load (std::memory_order_acquire);

    for (std::uint32_t i = 0; i < count && i < (std::uint32_t) maxBinaryRanges; ++i)
    {
        const auto& range = layout.binaryRanges[i];

        if (address >= range.start.load() && address < range.end.load())
            return range.plugin.load() + 1;
    }

    return 0;
}

/** A fault on the recorder's own pages (its file cut short from outside) is no plug-in's
    doing, and writing into them would only fault again. */
bool isInsideRecorder (const Layout& layout, const siginfo_t* info) noexcept
{
    const auto* address = info != nullptr ? static_cast<const char*> (info->si_addr) : nullptr;
    const auto* begin = reinterpret_cast<const char*> (&layout);
    return address >= begin && address < begin + sizeof (Layout);
}

int indexOf (int signal) noexcept
{
    for (int i = 0; i < numHandled; ++i)
        if (handledSignals[i] == signal)
            return i;

    return -1;
}

void record (int signal, siginfo_t* info, void* context) noexcept
{
    auto* layout = mapping();

    // Only the first dying thread writes: another one crashing meanwhile leaves its record alone.
    std::int32_t none = 0;

    if (layout == nullptr || isInsideRecorder (*layout, info) || ! layout->crash.signal.compare_exchange_strong (none, signal))
        return;

    const auto instruction = instructionOf (context);
    layout->crash.threadRecord.store (CallScope::threadRecordIndex() + 1);
    layout->crash.threadId.store ((std::int32_t) syscall (SYS_gettid));
    layout->crash.faultAddress.store (info != nullptr ? (std::uint64_t) info->si_addr : 0);
    layout->crash.instructionAddress.store (instruction);
    layout->crash.binaryPlugin.store (binaryPluginOf (*layout, instruction));
}

void chainToPrevious (const struct sigaction& previous, int signal, siginfo_t* info, void* context)
{
    if ((previous.sa_flags & SA_SIGINFO) != 0)
    {
        if (previous.sa_sigaction != nullptr)
            previous.sa_sigaction (signal, info, context);
    }
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    {
        previous.sa_handler (signal);
    }
}

extern "C" void handleCrash (int signal, siginfo_t* info, void* context)
{
    record (signal, info, context);

    if (const auto index = indexOf (signal); index >= 0)
        chainToPrevious (previousActions[index], signal, info, context);

    // Back to the default action: the signal, raised again, is delivered once this handler
    // returns (a fault also recurs at the same instruction), and the process dies of it.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (signal, &defaultAction, nullptr);
    raise (signal);
}
} // namespace

void useAlternateSignalStack()
{
    stack_t existing {};

    if (sigaltstack (nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0)
        return;

    // Never freed: the thread may die of a signal on it at any time.
    stack_t stack {};
    stack.ss_sp = std::malloc (alternateStackBytes);
    stack.ss_size = alternateStackBytes;

    if (stack.ss_sp != nullptr)
        sigaltstack (&stack, nullptr);
}

void installCrashHandler()
{
    if (installed)
        return;

    useAlternateSignalStack();

    struct sigaction action {};
    action.sa_sigaction = handleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    for (int i = 0; i < numHandled; ++i)
        sigaction (handledSignals[i], &action, &previousActions[i]);

    installed = true;
}

void removeCrashHandler()
{
    if (! installed)
        return;

    for (int i = 0; i < numHandled; ++i)
        sigaction (handledSignals[i], &previousActions[i], nullptr);

    installed = false;
}
} // namespace orvo::recorder
