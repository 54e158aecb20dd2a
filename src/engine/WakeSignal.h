#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo
{

/** Wakes one sleeping thread from another without a lock: the waker raises a flag and makes
    a system call only when the sleeper really sleeps (a Linux futex on the flag). Wake-ups
    that arrive while the sleeper is awake fold into one.

    One thread sleeps on it (wait); any number may wake it (signal). signal never blocks and
    allocates nothing, so the audio thread may call it.
*/
class WakeSignal
{
public:
    /** Wakes the sleeper, or makes its next wait return at once. Any thread, real-time safe. */
    void signal() noexcept
    {
        pending.store (1);

        // Sequentially consistent with the sleeper's store to sleeping and its check of
        // pending: either it sees this wake-up before it sleeps, or this sees it asleep.
        if (sleeping.load())
            futex (FUTEX_WAKE_PRIVATE, 1, nullptr);
    }

    /** Sleeps until signalled or until the time is up; true when signalled (and takes the
        wake-up). The sleeping thread only. */
    bool wait (int timeoutMs) noexcept
    {
        if (pending.exchange (0) != 0)
            return true;

        sleeping.store (true);

        if (pending.load() == 0)
        {
            const timespec timeout { timeoutMs / 1000, (long) (timeoutMs % 1000) * 1000000L };
            futex (FUTEX_WAIT_PRIVATE, 0, &timeout);   // returns at once if pending is no longer 0
        }

        sleeping.store (false);
        return pending.exchange (0) != 0;
    }

private:
    void futex (int operation, int value, const timespec* timeout) noexcept
    {
        static_assert (sizeof (std::atomic<int>) == sizeof (int), "the futex word is the atomic's int");
        syscall (SYS_futex, reinterpret_cast<int*> (&pending), operation, value, timeout, nullptr, 0);
    }

    std::atomic<int> pending { 0 };
    std::atomic<bool> sleeping { false };
};

} // namespace orvo
