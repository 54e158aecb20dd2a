#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace orvo
{

/** Hands out the rack indices of the parallel jobs, each index of each job exactly once.

    Every job carries a sequence number, kept in the upper 32 bits of both the next index and
    the count. A worker woken late may take an index of one job after the audio thread has
    already published the next: the sequence tells it that the index is not one of the new
    job's, so it can never process a rack of a job it has no claim on (which would process
    that rack twice, finish the job early and let the audio thread leave the callback while
    a worker is still inside a rack).

    Lock-free and allocation-free; the counters are sequentially consistent, so whatever the
    audio thread wrote before open() is visible to a thread that has taken an index of it.
*/
class JobIndices
{
public:
    /** A claim on one position of one job; it may lie past that job's end. */
    using Ticket = juce::uint64;

    /** Opens the next job, of indices 0 to numIndices - 1. Audio thread, once every index
        of the previous job has been processed. */
    void open (int numIndices) noexcept
    {
        const auto sequence = sequenceOf (count.load()) + 1;

        // The count first: a ticket of the new job is never seen with the old count.
        count = ticket (sequence, (juce::uint32) juce::jmax (0, numIndices));
        next = ticket (sequence, 0);
    }

    /** Claims the next position of the latest job. Any thread. */
    Ticket claim() noexcept                       { return next.fetch_add (1); }

    /** The index a claim gives, or -1 when it lies past the end of its job or its job is no
        longer the latest. Any thread. */
    int indexOf (Ticket claimed) const noexcept
    {
        const auto job = count.load();

        if (sequenceOf (claimed) != sequenceOf (job) || positionOf (claimed) >= positionOf (job))
            return -1;

        return (int) positionOf (claimed);
    }

    /** The next index of the latest job to process, or -1 when it has none left. Any thread. */
    int take() noexcept                           { return indexOf (claim()); }

private:
    // The sequence wraps after 2^32 jobs; a stale claim would have to wait that long to be
    // mistaken for a new one. Positions never reach the sequence bits: a taker stops at its
    // first claim past a job's end, so a job gets at most one such claim per taker.
    static constexpr Ticket ticket (juce::uint32 sequence, juce::uint32 position) noexcept
    {
        return ((Ticket) sequence << 32) | position;
    }

    static constexpr juce::uint32 sequenceOf (Ticket t) noexcept    { return (juce::uint32) (t >> 32); }
    static constexpr juce::uint32 positionOf (Ticket t) noexcept    { return (juce::uint32) t; }

    std::atomic<Ticket> next { 0 };    // sequence << 32 | the next position to claim
    std::atomic<Ticket> count { 0 };   // sequence << 32 | the number of indices of the job
};

} // namespace orvo
