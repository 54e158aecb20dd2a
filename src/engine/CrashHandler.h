#pragma once

#include <csignal>

/** The crash-signal handler of the flight recorder. In the handler, only async-signal-safe
    work: it stores the signal, the dying thread's record, its kernel thread id, the faulting
    address and instruction, and the plug-in whose binary holds that instruction into the
    mapped recorder; then it calls the handler that was installed before it (if any), puts
    back the default action and raises the signal again, so the process dies as it would
    have without it. It runs on an alternate signal stack on the threads that have one (the
    message thread, the rack workers), so an overflowed stack is recorded too. */
namespace orvo::recorder
{
inline constexpr int handledSignals[] { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

/** Installs the handler for every handled signal, keeping the previous actions to chain to,
    and gives the calling thread an alternate signal stack. Message thread. */
void installCrashHandler();

/** Puts the previous actions back. Message thread. */
void removeCrashHandler();

/** Gives the calling thread an alternate signal stack of its own, once; a thread that
    already has one keeps it. Not for the audio thread (it allocates and makes system calls):
    for threads of the host that call into plug-ins, at their start. */
void useAlternateSignalStack();
} // namespace orvo::recorder
