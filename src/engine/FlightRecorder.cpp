// The recorder file: reading what the previous run left, recreating and mapping it for this
// run, and the tables the message thread keeps in it (plug-ins, their binaries, open editors).

#include "FlightRecorder.h"

#include "CrashHandler.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::recorder
{
namespace
{
std::atomic<Layout*> current { nullptr };
std::atomic<unsigned> generation { 0 };     // changes with each start, so threads claim records anew
LastRun previousRun;
std::map<juce::String, int> pluginIndices;  // message thread

thread_local int claimedRecord = -1;
thread_local unsigned claimedGeneration = 0;

/** A 0-terminated text of at most `bytes` bytes from the file, or nothing when unterminated. */
juce::String textOf (const char* field, size_t bytes)
{
    const auto length = strnlen (field, bytes);
    return length < bytes ? juce::String::fromUTF8 (field, (int) length) : juce::String();
}

void copyText (char* field, size_t bytes, const juce::String& text)
{
    std::memset (field, 0, bytes);
    const auto utf8 = text.toUTF8();
    std::memcpy (field, utf8.getAddress(), juce::jmin (bytes - 1, std::strlen (utf8.getAddress())));
}

bool isCrashSignal (int signal)
{
    for (auto handled : handledSignals)
        if (signal == handled)
            return true;

    return false;
}

Where whereFromFile (std::uint64_t word, int numPlugins)
{
    auto where = Where::unpack (word);

    if (where.plugin >= numPlugins || (std::uint8_t) where.call > (std::uint8_t) Call::editorOpen)
        return {};

    return where;
}

/** What a previous run's file says; nothing for a file that is not a whole recorder of this version. */
LastRun readPreviousRun (int fd)
{
    struct stat info {};

    if (fstat (fd, &info) != 0 || info.st_size != (off_t) sizeof (Layout))
        return {};

    auto old = std::make_unique<Layout>();

    if (pread (fd, old.get(), sizeof (Layout), 0) != (ssize_t) sizeof (Layout)
        || std::memcmp (old->magic, fileMagic, sizeof (fileMagic)) != 0
        || old->version != fileVersion || old->size != sizeof (Layout))
        return {};

    LastRun run;
    const auto signal = old->crash.signal.load();

    if (! isCrashSignal (signal))
        return {};

    run.signal = signal;
    run.threadId = old->crash.threadId.load();
    run.faultAddress = old->crash.faultAddress.load();
    run.instructionAddress = old->crash.instructionAddress.load();

    const auto numPlugins = (int) juce::jmin (old->numPlugins.load(), (std::uint32_t) maxPlugins);

    for (int i = 0; i < numPlugins; ++i)
    {
        run.identifiers.add (textOf (old->plugins[i].identifier, identifierBytes));
        run.names.add (textOf (old->plugins[i].name, nameBytes));
    }

    if (const auto record = old->crash.threadRecord.load() - 1; juce::isPositiveAndBelow (record, maxThreads))
        run.crashedThread = whereFromFile (old->threads[record].where.load(), numPlugins);

    if (const auto plugin = old->crash.binaryPlugin.load() - 1; juce::isPositiveAndBelow (plugin, numPlugins))
        run.binaryPlugin = plugin;

    for (auto& editor : old->openEditors)
        if (const auto where = whereFromFile (editor.load(), numPlugins); where.call == Call::editorOpen)
            run.openEditors.add (where);

    return run;
}

/** This run's recorder: the file zeroed at the exact size, its space reserved on the disk,
    then mapped shared; nullptr with the reason when that fails. A page of the mapping that
    the disk has no room for would kill the process with SIGBUS when first written (at any
    time: the tables fill as the show goes on), so every page is reserved before it is
    mapped. A file that could not be reserved is left empty, which the next start reads as
    no recorder: it blames nobody. */
Layout* recreateAndMap (int fd, juce::String& problem)
{
    if (ftruncate (fd, 0) != 0)
    {
        problem = std::strerror (errno);
        return nullptr;
    }

    if (const auto error = posix_fallocate (fd, 0, (off_t) sizeof (Layout)); error != 0)
    {
        problem = std::strerror (error);
        [[maybe_unused]] const auto emptied = ftruncate (fd, 0);
        return nullptr;
    }

    auto* memory = mmap (nullptr, sizeof (Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (memory == MAP_FAILED)
    {
        problem = std::strerror (errno);
        return nullptr;
    }

    // Zero pages of a file: every atomic of the layout starts at 0.
    auto* layout = static_cast<Layout*> (memory);
    std::memcpy (layout->magic, fileMagic, sizeof (fileMagic));
    layout->version = fileVersion;
    layout->size = sizeof (Layout);
    return layout;
}

int addBinaryRange (dl_phdr_info* info, size_t, void* data)
{
    const auto& [known, plugin] = *static_cast<std::pair<const juce::StringArray*, int>*> (data);
    auto* layout = current.load();

    if (layout == nullptr || info->dlpi_name == nullptr || info->dlpi_name[0] != '/'
        || known->contains (juce::String (info->dlpi_name)))
        return 0;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];

        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0)
            continue;

        const auto index = layout->numBinaryRanges.load();

        if (index >= (std::uint32_t) maxBinaryRanges)
            return 1;

        auto& range = layout->binaryRanges[index];
        range.start = info->dlpi_addr + header.p_vaddr;
        range.end = info->dlpi_addr + header.p_vaddr + header.p_memsz;
        range.plugin = plugin;
        layout->numBinaryRanges.store (index + 1, std::memory_order_release);
    }

    return 0;
}

int addPath (dl_phdr_info* info, size_t, void* paths)
{
    if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
        static_cast<juce::StringArray*> (paths)->add (info->dlpi_name);

    return 0;
}
} // namespace

//==============================================================================
LastRun start (const juce::File& file)
{
    stop();
    file.getParentDirectory().createDirectory();

    const auto path = file.getFullPathName();
    const auto fd = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
    {
        std::cerr << "Orvo Rack: cannot open the flight recorder " << path << " (" << std::strerror (errno)
                  << "); a plug-in that takes the host down will not be named." << std::endl;
        return previousRun = {};
    }

    previousRun = readPreviousRun (fd);
    juce::String problem;
    auto* layout = recreateAndMap (fd, problem);
    close (fd);     // the mapping stays

    if (layout == nullptr)
    {
        std::cerr << "Orvo Rack: cannot write the flight recorder " << path << " (" << problem
                  << "); running without it: a plug-in that takes the host down will not be named." << std::endl;
        return previousRun;
    }

    pluginIndices.clear();
    ++generation;
    current.store (layout, std::memory_order_release);
    installCrashHandler();
    return previousRun;
}

const LastRun& lastRun()
{
    return previousRun;
}

void stop()
{
    auto* layout = current.exchange (nullptr);

    if (layout == nullptr)
        return;

    removeCrashHandler();
    munmap (layout, sizeof (Layout));
    pluginIndices.clear();
}

bool isRunning() noexcept
{
    return current.load (std::memory_order_relaxed) != nullptr;
}

Layout* mapping() noexcept
{
    return current.load (std::memory_order_acquire);
}

//==============================================================================
int pluginIndexFor (const juce::PluginDescription& description)
{
    auto* layout = current.load();

    if (layout == nullptr)
        return noPlugin;

    const auto identifier = description.createIdentifierString();

    if (const auto known = pluginIndices.find (identifier); known != pluginIndices.end())
        return known->second;

    const auto index = layout->numPlugins.load();

    if (index >= (std::uint32_t) maxPlugins)
        return noPlugin;

    copyText (layout->plugins[index].identifier, identifierBytes, identifier);
    copyText (layout->plugins[index].name, nameBytes, description.name);
    layout->numPlugins.store (index + 1, std::memory_order_release);
    pluginIndices[identifier] = (int) index;
    return (int) index;
}

juce::StringArray loadedBinaries()
{
    juce::StringArray paths;
    dl_iterate_phdr (addPath, &paths);
    return paths;
}

void recordBinariesSince (const juce::StringArray& before, int plugin)
{
    if (plugin == noPlugin || current.load() == nullptr)
        return;

    std::pair<const juce::StringArray*, int> data { &before, plugin };
    dl_iterate_phdr (addBinaryRange, &data);
}

//==============================================================================
OpenEditor::OpenEditor (int rackId, int slotIndex, int plugin) noexcept
{
    auto* layout = current.load();

    if (layout == nullptr)
        return;

    for (auto& candidate : layout->openEditors)
    {
        if (candidate.load() == 0)
        {
            entry = &candidate;
            recorderGeneration = generation.load();
            entry->store (Where { rackId, slotIndex, plugin, Call::editorOpen }.pack());
            return;
        }
    }
}

OpenEditor::~OpenEditor()
{
    // A recorder started since has another mapping: the entry is gone with the old one.
    if (entry != nullptr && current.load() != nullptr && generation.load() == recorderGeneration)
        entry->store (0);
}

//==============================================================================
std::atomic<std::uint64_t>* CallScope::threadRecord() noexcept
{
    auto* layout = current.load (std::memory_order_acquire);

    if (layout == nullptr)
        return nullptr;

    if (const auto now = generation.load (std::memory_order_relaxed); claimedGeneration != now)
    {
        claimedGeneration = now;
        const auto index = layout->threadsClaimed.fetch_add (1, std::memory_order_relaxed);
        claimedRecord = index < (std::uint32_t) maxThreads ? (int) index : -1;
    }

    return claimedRecord >= 0 ? &layout->threads[claimedRecord].where : nullptr;
}

int CallScope::threadRecordIndex() noexcept
{
    return current.load() != nullptr && claimedGeneration == generation.load() ? claimedRecord : -1;
}
} // namespace orvo::recorder
