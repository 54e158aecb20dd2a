// The rules of the audio thread: the callback allocates and frees nothing and takes no lock
// it could wait for, and a lock held by the message thread costs the part it guards one
// chunk of silence instead of a wait.

#include "engine/JackMidiInput.h"
#include "support/EngineFixtures.h"
#include "show/ShowControls.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <thread>

#include <pthread.h>

using orvo::test::EngineHarness;
using orvo::test::TestProcessor;

//==============================================================================
// Allocation counting. The replacements below serve the whole test runner; they count
// only on a thread that has switched counting on, and only while it is on. Under a
// sanitizer, which brings its own allocator, nothing is replaced and the counting tests skip.
// On glibc, frees and the calls that wait for a lock (a mutex, a read-write lock) are
// counted the same way.

#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define ORVO_SANITIZED 1
 #endif
#endif

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define ORVO_SANITIZED 1
#endif

namespace
{
#if defined (ORVO_SANITIZED)
constexpr bool allocatorReplaced = false;
#else
constexpr bool allocatorReplaced = true;
#endif

thread_local bool countingAllocations = false;
std::atomic<int> allocationsCounted { 0 }, freesCounted { 0 }, lockWaitsCounted { 0 };
} // namespace

#if ! defined (ORVO_SANITIZED)

namespace
{
void noteAllocation() noexcept
{
    if (countingAllocations)
        allocationsCounted.fetch_add (1);
}

void noteFree (void* block) noexcept
{
    if (countingAllocations && block != nullptr)
        freesCounted.fetch_add (1);
}

void noteLockWait() noexcept
{
    if (countingAllocations)
        lockWaitsCounted.fetch_add (1);
}
} // namespace

#if defined (__GLIBC__)
// The framework's containers and buffers allocate with malloc and realloc rather than with
// operator new, so on glibc those are interposed too, forwarding to the C library's own.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept                 { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t count, size_t size) noexcept   { noteAllocation(); return __libc_calloc (count, size); }
void* realloc (void* block, size_t size) noexcept   { noteAllocation(); return __libc_realloc (block, size); }
void free (void* block) noexcept                    { noteFree (block); __libc_free (block); }

// The C library's own entries of the calls that wait for a lock, by their second names (a
// wait for a condition starts by locking its mutex); a try-lock is not among them, since it
// never waits.
int libcMutexLock (pthread_mutex_t*);
int libcRwlockRdlock (pthread_rwlock_t*);
int libcRwlockWrlock (pthread_rwlock_t*);
__asm__ (".symver libcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver libcRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver libcRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

int pthread_mutex_lock (pthread_mutex_t* m) noexcept        { noteLockWait(); return libcMutexLock (m); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept    { noteLockWait(); return libcRwlockRdlock (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept    { noteLockWait(); return libcRwlockWrlock (l); }
}

namespace
{
void* allocateUncounted (size_t size) noexcept      { return __libc_malloc (size); }
} // namespace
#else
namespace
{
void* allocateUncounted (size_t size) noexcept      { return std::malloc (size); }
} // namespace
#endif

namespace
{
void* allocateCounted (size_t size)
{
    noteAllocation();

    if (auto* block = allocateUncounted (size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}

void* allocateCountedAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = juce::jmax ((size_t) alignment, sizeof (void*));
    void* block = nullptr;

    if (posix_memalign (&block, align, size == 0 ? 1 : size) == 0)
        return block;

    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size)                                        { return allocateCounted (size); }
void* operator new[] (size_t size)                                      { return allocateCounted (size); }
void* operator new (size_t size, std::align_val_t alignment)            { return allocateCountedAligned (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment)          { return allocateCountedAligned (size, alignment); }
void operator delete (void* block) noexcept                             { std::free (block); }
void operator delete[] (void* block) noexcept                           { std::free (block); }
void operator delete (void* block, size_t) noexcept                     { std::free (block); }
void operator delete[] (void* block, size_t) noexcept                   { std::free (block); }
void operator delete (void* block, std::align_val_t) noexcept           { std::free (block); }
void operator delete[] (void* block, std::align_val_t) noexcept         { std::free (block); }
void operator delete (void* block, size_t, std::align_val_t) noexcept   { std::free (block); }
void operator delete[] (void* block, size_t, std::align_val_t) noexcept { std::free (block); }

#endif

namespace
{
/** What the counting saw on the threads that counted. */
struct Counted
{
    int allocations = 0, frees = 0, lockWaits = 0;

    static void reset()
    {
        allocationsCounted = 0;
        freesCounted = 0;
        lockWaitsCounted = 0;
    }

    static Counted now()    { return { allocationsCounted.load(), freesCounted.load(), lockWaitsCounted.load() }; }
};

void PrintTo (const Counted& counted, std::ostream* out)
{
    *out << counted.allocations << " allocations, " << counted.frees << " frees, " << counted.lockWaits << " lock waits";
}

bool operator== (const Counted& a, const Counted& b)
{
    return a.allocations == b.allocations && a.frees == b.frees && a.lockWaits == b.lockWaits;
}

/** Runs callbacks of varying lengths on this thread with counting on; returns the count. */
Counted countDuringCallbacks (EngineHarness& harness, int numCallbacks)
{
    static constexpr int lengths[] = { 256, 64, 1024, 100, 512, 17 };

    Counted::reset();
    countingAllocations = true;

    for (int i = 0; i < numCallbacks; ++i)
        harness.process (lengths[i % (int) std::size (lengths)]);

    countingAllocations = false;
    return Counted::now();
}

void* volatile keptAllocation = nullptr;   // so that no allocation in the test below is optimised away
} // namespace

TEST (AudioThreadRules, CountingSeesOperatorNewAndTheFrameworksHeapBlocks)
{
    if (! allocatorReplaced)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    allocationsCounted = 0;
    countingAllocations = true;
    {
        auto object = std::make_unique<int> (1);
        keptAllocation = object.get();
    }
    const auto afterNew = allocationsCounted.load();
    {
        juce::HeapBlock<float> block (64);
        keptAllocation = block.get();
    }
    const auto afterHeapBlock = allocationsCounted.load();
    countingAllocations = false;

    auto uncounted = std::make_unique<int> (2);
    keptAllocation = uncounted.get();

    EXPECT_EQ (afterNew, 1);
   #if defined (__GLIBC__)
    EXPECT_EQ (afterHeapBlock, 2);
   #endif
    EXPECT_EQ (allocationsCounted.load(), afterHeapBlock);
}

#if defined (__GLIBC__)
TEST (AudioThreadRules, CountingSeesFreesAndTheLocksThatWaitButNotTryLocks)
{
    if (! allocatorReplaced)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    juce::CriticalSection section;
    std::mutex mutex;
    auto* block = std::malloc (16);
    keptAllocation = block;

    freesCounted = 0;
    lockWaitsCounted = 0;
    countingAllocations = true;
    std::free (block);
    const auto tried = section.tryEnter();
    section.exit();
    section.enter();
    section.exit();
    mutex.lock();
    mutex.unlock();
    countingAllocations = false;

    EXPECT_TRUE (tried);
    EXPECT_EQ (freesCounted.load(), 1);
    EXPECT_EQ (lockWaitsCounted.load(), 2);
}
#endif

TEST (AudioThreadRules, CallbackAllocatesFreesAndWaitsForNothingWithOrWithoutWorkersOrTheFlightRecorder)
{
    if (! allocatorReplaced)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    orvo::test::TemporaryFolder folder ("orvo-recorder");
    struct Case { bool multicore, recorder; };

    for (const auto [multicore, recorder] : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } })
    {
        SCOPED_TRACE (juce::String (multicore ? "multicore" : "single core") + (recorder ? ", recorder" : ""));

        if (recorder)
            orvo::recorder::start (folder.getFolder().getChildFile (orvo::recorder::fileName));

        EngineHarness harness (4, 6, 256, orvo::test::fastDeviceRate);   // so that the workers are woken
        harness.engine.setMulticore (multicore);

        // Every path of the chain: mono and pair inputs, mono-in, mono-out and four-channel
        // plug-ins, a bypassed slot, mute, solo, and a fold-down to a lone output. Two racks
        // of about equal weight, so that sharing them is worth it.
        auto& a = harness.addRack (0, 0);
        harness.install (a, 0, std::make_unique<TestProcessor> (1, 2)).burnPerSample = 100;
        harness.install (a, 3, std::make_unique<TestProcessor> (4, 4));

        auto& b = harness.addRack (RackEngine::firstInputPair + 1, 1);
        harness.install (b, 0, std::make_unique<TestProcessor> (2, 1)).burnPerSample = 100;
        harness.install (b, 1, std::make_unique<TestProcessor>());
        b.slots[1]->bypass = true;
        b.solo = true;

        auto& c = harness.addRack (RackEngine::firstInputPair, 2);
        c.gainDb = -12.0f;
        harness.addRack (3, 2).mute = true;

        harness.process (256);   // the first chunk of every rack, outside the count
        const auto wakeUpsBefore = harness.workerWakeUps();

        EXPECT_EQ (countDuringCallbacks (harness, 600), Counted {});

        if (multicore && ! harness.engine.getWorkers().isEmpty())
        {
            EXPECT_GT (harness.workerWakeUps(), wakeUpsBefore);   // the workers did take part
        }

        orvo::recorder::stop();
    }
}

//==============================================================================
TEST (AudioThreadRules, RackWhoseSlotLockIsHeldIsSilentForThatChunkOnly)
{
    for (const bool multicore : { true, false })
    {
        SCOPED_TRACE (multicore ? "multicore" : "single core");
        EngineHarness harness (2, 4, 256);
        harness.engine.setMulticore (multicore);

        auto& locked = harness.addRack (0, 0);
        auto& lockedProcessor = harness.install (locked, 0, std::make_unique<TestProcessor>());
        auto& playing = harness.addRack (1, 1);
        harness.addRack (1, 1);

        harness.process (256);
        const auto blocksBefore = lockedProcessor.blocksProcessed.load();

        juce::WaitableEvent held, release;
        std::thread installer ([&]
        {
            const juce::ScopedLock sl (locked.lock);
            held.signal();
            release.wait();
        });

        held.wait();
        harness.process (256);
        release.signal();
        installer.join();

        EXPECT_FALSE (locked.processed);
        EXPECT_TRUE (playing.processed);
        EXPECT_EQ (lockedProcessor.blocksProcessed.load(), blocksBefore);

        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (harness.outputs.getSample (0, i), 0.0f);
            ASSERT_EQ (harness.outputs.getSample (1, i), 0.0f);
            ASSERT_FLOAT_EQ (harness.outputs.getSample (2, i), 2.0f * orvo::test::testSignal (1, i));
        }

        harness.process (256);

        EXPECT_TRUE (locked.processed);
        EXPECT_FLOAT_EQ (harness.outputs.getSample (0, 10), orvo::test::testSignal (0, 10));
    }
}

TEST (AudioThreadRules, EngineLockHeldElsewhereGivesOneSilentCallback)
{
    EngineHarness harness;
    auto& rack = harness.addRack (0, 0);
    auto& processor = harness.install (rack, 0, std::make_unique<TestProcessor>());
    harness.process (256);

    juce::WaitableEvent held, release;
    std::thread messageThread ([&]
    {
        const juce::ScopedLock sl (harness.engine.getEngineLockForTests());
        held.signal();
        release.wait();
    });

    held.wait();
    harness.process (256);
    release.signal();
    messageThread.join();

    EXPECT_EQ (processor.blocksProcessed.load(), 1);
    EXPECT_EQ (harness.outputs.getMagnitude (0, 256), 0.0f);

    harness.process (256);

    EXPECT_EQ (processor.blocksProcessed.load(), 2);
    EXPECT_FLOAT_EQ (harness.outputs.getSample (1, 10), orvo::test::testSignal (0, 10));
}

// JACK's process thread hands MIDI over through this queue: taking events in, dropping them
// when it is full and refusing long ones must not allocate either.
TEST (AudioThreadRules, TheMidiQueueTakesInAndDropsEventsWithoutAllocating)
{
    if (! allocatorReplaced)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    auto queue = std::make_unique<orvo::MidiEventQueue>();
    const juce::uint8 fullFrame[] { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xf7 };
    const std::vector<juce::uint8> tooLong (orvo::MidiEventQueue::maxEventBytes + 1, 0xf0);

    allocationsCounted = 0;
    countingAllocations = true;

    for (int i = 0; i < orvo::MidiEventQueue::capacity + 10; ++i)
        queue->push (fullFrame, sizeof (fullFrame));

    queue->push (tooLong.data(), tooLong.size());
    countingAllocations = false;

    EXPECT_EQ (allocationsCounted.load(), 0);
    EXPECT_EQ (queue->getNumDropped(), 11);
}

//==============================================================================
// The host's own count of late callbacks: one that takes longer than the time its samples
// last is counted, every one is counted as run.
TEST (AudioThreadRules, ACallbackLongerThanItsPeriodIsCountedLate)
{
    EngineHarness harness;
    auto& rack = harness.addRack (0, 0);
    auto& slow = harness.install (rack, 0, std::make_unique<TestProcessor>());

    // 16 samples last a third of a millisecond at 48 kHz; eight million dependent steps take
    // several milliseconds on any machine.
    slow.burnPerSample = 500000;
    harness.process (16);

    const auto& counts = harness.engine.getCallbackCounts();
    EXPECT_EQ (counts.callbacks.load(), 1);
    EXPECT_EQ (counts.late.load(), 1);
}

//==============================================================================
// The soak's workload in this process: racks of real LV2 plug-ins played by a device thread
// that counts around each callback, while the message thread recalls scenes and replaces and
// moves plug-ins as the views do.
namespace
{
/** Calls the engine's callback back to back on a thread of its own, counting inside each call
    only (a device's own thread does nothing else). */
class CountingDevice
{
public:
    explicit CountingDevice (EngineHarness& h) : harness (h), thread ([this] { run(); }) {}

    ~CountingDevice()
    {
        running = false;
        thread.join();
    }

    int callbacks() const noexcept      { return numCallbacks.load(); }

private:
    void run()
    {
        while (running)
        {
            countingAllocations = true;
            harness.process (64);
            countingAllocations = false;

            ++numCallbacks;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    }

    EngineHarness& harness;
    std::atomic<bool> running { true };
    std::atomic<int> numCallbacks { 0 };
    std::thread thread;
};

std::optional<juce::PluginDescription> describeLv2 (juce::AudioPluginFormat& format, const juce::String& uri)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? std::nullopt : std::optional<juce::PluginDescription> (*found[0]);
}

/** Swaps two slot entries of a rack as a move in the views does: under the slot lock. */
void moveSlot (RackEngine::Rack& rack, int from, int to)
{
    const juce::ScopedLock sl (rack.lock);
    std::swap (rack.slots[(size_t) from], rack.slots[(size_t) to]);
}
} // namespace

TEST (AudioThreadRules, CallbackAllocatesFreesAndWaitsForNothingWhileScenesAreRecalledAndLv2PluginsReplacedAndMoved)
{
    if (! allocatorReplaced)
        GTEST_SKIP() << "a sanitizer owns the allocator";

    constexpr int numRacks = 8, rounds = 120;
    EngineHarness harness (2, 2, 64, orvo::test::fastDeviceRate);   // so that the workers are woken
    harness.formats.addFormat (new juce::LV2PluginFormat());
    const auto delay = describeLv2 (*harness.formats.getFormat (0), "http://drobilla.net/plugins/mda/Delay");
    const auto ambience = describeLv2 (*harness.formats.getFormat (0), "http://drobilla.net/plugins/mda/Ambience");

    if (! delay.has_value() || ! ambience.has_value())
        GTEST_SKIP() << "the LV2 package mda-lv2 is not installed (./test installs it)";

    for (int r = 0; r < numRacks; ++r)
    {
        auto& rack = harness.addRack (RackEngine::firstInputPair, 0);

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (orvo::test::loadAndWait (harness.engine, rack, 2 * i, (i + r) % 2 == 0 ? *delay : *ambience).loaded);
    }

    // Four scenes, each with its own gains and plug-in settings, recalled through the show.
    orvo::ShowControls controls { harness.engine };
    for (int n = 0; n < 4; ++n)
    {
        for (auto* rack : harness.engine.getRacks())
        {
            controls.setGain (rack->id, -3.0f * (float) n);

            for (auto& slot : rack->slots)
                if (slot != nullptr && slot->instance != nullptr)
                    slot->instance->getParameters()[0]->setValue ((float) n / 4.0f);
        }

        harness.engine.getScenes().appendChild (harness.engine.captureScene ("Scene " + juce::String (n + 1)), nullptr);
    }

    harness.process (64);   // every rack's first chunk, outside the count
    Counted::reset();
    const auto wakeUpsBefore = harness.workerWakeUps();
    juce::Random random (1501);
    int replaced = 0, moved = 0;

    {
        const CountingDevice device (harness);

        for (int round = 0; round < rounds; ++round)
        {
            controls.recallScene (harness.engine.getScenes().getChild (round % 4));
            auto& rack = harness.engine.getRackForTests (random.nextInt (numRacks));

            if (round % 4 == 1)
            {
                // A new instance into an occupied slot; the old one goes on this thread.
                const auto slot = 2 * random.nextInt (3);
                replaced += orvo::test::loadAndWait (harness.engine, rack, slot, random.nextBool() ? *delay : *ambience).loaded ? 1 : 0;
            }
            else if (round % 4 == 3)
            {
                const auto from = random.nextInt (8);
                moveSlot (rack, from, (from + 1) % 8);
                ++moved;
            }

            orvo::test::pumpMessages (10);
        }

        EXPECT_GT (device.callbacks(), rounds);
    }

    EXPECT_EQ (Counted::now(), Counted {});
    EXPECT_EQ (replaced, rounds / 4);
    EXPECT_EQ (moved, rounds / 4);

    if (! harness.engine.getWorkers().isEmpty())
    {
        EXPECT_GT (harness.workerWakeUps(), wakeUpsBefore) << "the workers took part";
    }
}
