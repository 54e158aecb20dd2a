#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <ctime>

#include <semaphore.h>

namespace orvo
{

/** Wakes one waiting thread without taking a lock on the waking side, so that the audio
    thread can wake its workers: the framework's WaitableEvent locks a mutex in signal(),
    which the audio thread could have to wait for while the woken thread holds it.

    Signals that arrive while nobody waits may wake the next wait once more than asked; the
    waiter must take a wake-up with nothing to do in its stride. Any thread may signal; one
    thread waits. */
class WakeSignal
{
public:
    WakeSignal() noexcept               { sem_init (&semaphore, 0, 0); }
    ~WakeSignal()                       { sem_destroy (&semaphore); }

    /** Never blocks: one system call to wake the waiter, none when a wake-up is already pending. */
    void signal() noexcept
    {
        int pending = 0;

        if (sem_getvalue (&semaphore, &pending) != 0 || pending < 1)
            sem_post (&semaphore);
    }

    /** Waits up to the time-out for a signal; false when none came. (The time-out is measured
        on the wall clock, which the semaphore's wait takes: a clock change makes it longer or
        shorter, never ends it early with a signal lost.) */
    bool wait (int timeoutMs) noexcept
    {
        timespec until {};
        clock_gettime (CLOCK_REALTIME, &until);
        until.tv_sec += timeoutMs / 1000;
        until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

        if (until.tv_nsec >= 1000000000L)
        {
            ++until.tv_sec;
            until.tv_nsec -= 1000000000L;
        }

        for (;;)
        {
            if (sem_timedwait (&semaphore, &until) == 0)
                return true;

            if (errno != EINTR)
                return false;
        }
    }

private:
    sem_t semaphore;

    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};

} // namespace orvo
