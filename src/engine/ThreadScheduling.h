#pragma once

#include <juce_core/juce_core.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo
{

/** How the system schedules a thread: its scheduling class, its real-time priority and its
    nice value, so that one thread can be made to run exactly as another. The rack workers
    take the audio thread's, so that they never pre-empt the thread they work for (and are
    not left behind when it runs real-time).

    Packs into one int, so that it can pass between threads in an atomic.
*/
struct ThreadScheduling
{
    int policy = SCHED_OTHER;
    int priority = 0;       // the real-time priority; 0 for the normal classes
    int nice = 0;           // what counts for the normal classes

    /** The calling thread's. A system call or two: not for every audio callback. */
    static ThreadScheduling ofCallingThread() noexcept
    {
        ThreadScheduling result;
        sched_param param {};

        if (pthread_getschedparam (pthread_self(), &result.policy, &param) == 0)
            result.priority = param.sched_priority;

        result.policy &= ~SCHED_RESET_ON_FORK;
        errno = 0;
        const auto niceValue = getpriority (PRIO_PROCESS, (id_t) callingThreadId());
        result.nice = errno == 0 ? niceValue : 0;
        return result;
    }

    /** Gives the calling thread this scheduling, as far as the process may: a real-time
        class it may not take leaves the thread in its normal class, a nice value below what
        it may take leaves the thread nicer. Never raises the thread above this scheduling. */
    void applyToCallingThread() const noexcept
    {
        const sched_param param { priority };
        pthread_setschedparam (pthread_self(), policy, &param);
        setpriority (PRIO_PROCESS, (id_t) callingThreadId(), nice);
    }

    /** The system's identity of the calling thread (what /proc and getpriority know it by). */
    static int callingThreadId() noexcept           { return (int) syscall (SYS_gettid); }

    /** One int for an atomic: non-negative for every scheduling the system gives. */
    int pack() const noexcept
    {
        return (juce::jlimit (0, 127, policy) << 16) | (juce::jlimit (0, 255, priority) << 8) | (juce::jlimit (-20, 19, nice) + 20);
    }

    static ThreadScheduling unpack (int packed) noexcept
    {
        return { packed >> 16, (packed >> 8) & 0xff, (packed & 0xff) - 20 };
    }
};

} // namespace orvo
