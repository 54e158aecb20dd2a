#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** The flight recorder: a small file of fixed size next to the settings, mapped shared into
    memory at start, that tells the next start which plug-in the host was inside when it died.

    Before and after every call into a hosted plug-in the calling thread stores where it is
    (rack identity, slot, an index into the recorder's table of plug-in identifiers, the kind
    of call) into its own record of the file: two relaxed atomic stores, nothing else, so the
    audio thread may do it. The crash handler (CrashHandler.cpp) adds which thread died and
    where. The pages belong to the file, so what was stored survives any death of the
    process, SIGKILL included; only a recorded crash signal ever blames a plug-in.

    Threads: start and the tables of plug-ins, binaries and editors belong to the message
    thread; CallScope may be used on any thread. */
namespace orvo::recorder
{
/** What kind of call into a plug-in a thread is making. Stored in the file: values never change. */
enum class Call : std::uint8_t
{
    none = 0,
    process = 1,
    create = 2,
    getState = 3,
    setState = 4,
    prepare = 5,
    release = 6,
    editorCreate = 7,
    editorClose = 8,
    parameter = 9,
    editorOpen = 10     // not a call: an editor window shown (the table of open editors)
};

/** Marks "no entry of the plug-in table". */
constexpr int noPlugin = 0xffff;

/** Where a thread is: packed into one 64-bit word of the file, 0 meaning "in no plug-in". */
struct Where
{
    int rackId = 0;
    int slotIndex = 0;
    int plugin = noPlugin;
    Call call = Call::none;

    std::uint64_t pack() const noexcept
    {
        return (std::uint64_t) (std::uint32_t) rackId
             | ((std::uint64_t) (slotIndex & 0xf) << 32)
             | ((std::uint64_t) (plugin & 0xffff) << 36)
             | ((std::uint64_t) call << 52);
    }

    static Where unpack (std::uint64_t word) noexcept
    {
        return { (int) (std::uint32_t) word, (int) ((word >> 32) & 0xf), (int) ((word >> 36) & 0xffff),
                 (Call) ((word >> 52) & 0xff) };
    }
};

//==============================================================================
/** The limits of the file's tables. */
constexpr int maxThreads = 64;
constexpr int maxPlugins = 256;
constexpr int maxBinaryRanges = 512;
constexpr int maxOpenEditors = 32;
constexpr int identifierBytes = 256;
constexpr int nameBytes = 128;

/** The file's layout; every field is plain data or a lock-free atomic, so the file may be
    written from a signal handler. The header's magic, version and size say whether a file
    found at start is one of ours. */
struct Layout
{
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;

    struct Crash
    {
        std::atomic<std::int32_t> signal;           // 0: no crash signal recorded
        std::atomic<std::int32_t> threadRecord;     // record index + 1 of the dying thread; 0 unknown
        std::atomic<std::int32_t> threadId;         // its kernel thread id
        std::atomic<std::int32_t> binaryPlugin;     // plug-in whose binary holds the instruction + 1; 0 none
        std::atomic<std::uint64_t> faultAddress;
        std::atomic<std::uint64_t> instructionAddress;
    } crash;

    /** Where::pack of one thread, 0 outside plug-ins; a cache line each, so that the audio
        thread and the workers never write into the same line. */
    struct alignas (64) ThreadRecord
    {
        std::atomic<std::uint64_t> where;
    };

    std::atomic<std::uint32_t> threadsClaimed;
    ThreadRecord threads[maxThreads];

    std::atomic<std::uint64_t> openEditors[maxOpenEditors];   // Where::pack with Call::editorOpen, 0 free

    struct Plugin
    {
        char identifier[identifierBytes];      // juce::PluginDescription::createIdentifierString, 0-terminated
        char name[nameBytes];
    };

    std::atomic<std::uint32_t> numPlugins;
    Plugin plugins[maxPlugins];

    struct BinaryRange
    {
        std::atomic<std::uint64_t> start, end;     // executable addresses [start, end)
        std::atomic<std::int32_t> plugin;
    };

    std::atomic<std::uint32_t> numBinaryRanges;
    BinaryRange binaryRanges[maxBinaryRanges];
};

static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::int32_t>::is_always_lock_free,
               "the crash handler writes the file's atomics");

constexpr std::uint32_t fileVersion = 1;
constexpr char fileMagic[8] = { 'O', 'R', 'V', 'O', 'F', 'R', 'E', 'C' };

//==============================================================================
/** What the recorder of the previous run held, read at start before the file is reused. */
struct LastRun
{
    int signal = 0;                 // 0: the previous run recorded no crash signal
    int threadId = 0;
    std::uint64_t faultAddress = 0, instructionAddress = 0;
    Where crashedThread;            // where the dying thread was; Call::none outside plug-ins
    int binaryPlugin = noPlugin;    // plug-in whose binary held the faulting instruction
    juce::StringArray identifiers, names;   // the plug-in table, by index
    juce::Array<Where> openEditors;

    bool crashed() const noexcept   { return signal != 0; }
};

/** Reads what the file at this path holds from the previous run, then makes it this run's
    recorder: recreated (zeroed, this version and size) and mapped; installs the crash
    handler. A file that is missing, damaged, of another version or size is recreated and
    reports no crash. When the file cannot be made or its space cannot be reserved (a full
    disk), the process runs without a recorder (isRunning is false), says so on the error
    stream, and leaves no file that the next start could read as a crash.
    Message thread, once, before any plug-in is loaded. */
LastRun start (const juce::File& file);

/** What start read, for the crash dialog; empty when start was not called. Message thread. */
const LastRun& lastRun();

/** Unmaps the recorder and removes the crash handler (for tests; a host keeps it). */
void stop();

/** True while a recorder is mapped. Any thread. */
bool isRunning() noexcept;

/** The file's name next to the settings. */
constexpr const char* fileName = "flight.recorder";

/** The raw mapping, for the crash handler; nullptr when none. Any thread. */
Layout* mapping() noexcept;

//==============================================================================
/** The table index of a plug-in, adding it on first use; noPlugin when the table is full or
    no recorder runs. Message thread. */
int pluginIndexFor (const juce::PluginDescription&);

/** The loaded shared objects, by path: taken before a plug-in is created, so that the
    binaries it brings are attributed to it afterwards. Message thread. */
juce::StringArray loadedBinaries();

/** Records the executable address ranges of every shared object loaded since `before` as
    belonging to the plug-in. Message thread. */
void recordBinariesSince (const juce::StringArray& before, int plugin);

/** Marks a plug-in editor as shown while the object lives. Message thread. */
class OpenEditor
{
public:
    OpenEditor (int rackId, int slotIndex, int plugin) noexcept;
    ~OpenEditor();

private:
    std::atomic<std::uint64_t>* entry = nullptr;
    unsigned recorderGeneration = 0;    // the recorder the entry belongs to

    JUCE_DECLARE_NON_COPYABLE (OpenEditor)
};

//==============================================================================
/** Marks the calling thread as inside a call into a plug-in for the lifetime of the object:
    one relaxed store when made, one when gone (also when the call throws). Scopes do not
    nest: the end of an inner one would clear the mark. Without a recorder, or once the
    table of threads is full, it stores nothing. Any thread, the audio thread included: no
    allocation, no lock, no system call. */
class CallScope
{
public:
    CallScope (int rackId, int slotIndex, int plugin, Call call) noexcept
        : CallScope (threadRecord(), Where { rackId, slotIndex, plugin, call })
    {
    }

    /** With the thread's record fetched beforehand, for a thread that makes many calls in a
        row (the audio path: once per rack and chunk). */
    CallScope (std::atomic<std::uint64_t>* threadRecordToUse, const Where& where) noexcept
        : record (threadRecordToUse)
    {
        if (record != nullptr)
            record->store (where.pack(), std::memory_order_relaxed);
    }

    ~CallScope()
    {
        if (record != nullptr)
            record->store (0, std::memory_order_relaxed);
    }

    /** The calling thread's record in the file, claimed on its first call; nullptr without one. */
    static std::atomic<std::uint64_t>* threadRecord() noexcept;

    /** The index of the calling thread's record, or -1 (for the crash handler). */
    static int threadRecordIndex() noexcept;

private:
    std::atomic<std::uint64_t>* record;

    JUCE_DECLARE_NON_COPYABLE (CallScope)
};
} // namespace orvo::recorder
