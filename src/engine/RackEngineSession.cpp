// The session document: building the "ORVORACK" tree from the running engine, and
// replacing the engine's racks and scenes with those of a tree while its plug-ins are
// created asynchronously. Message thread only. Racks become visible to the audio thread
// one by one under the engine lock, complete but with empty slots; plug-ins are swapped in
// under each rack's slot lock by installPlugin.

#include "PluginLibraries.h"
#include "RackEngine.h"

#include <limits>

/** The bookkeeping of one load, shared by the loader and every outstanding plug-in request. */
struct RackEngine::Pending
{
    int remaining = 1;      // outstanding requests, plus one while the loader runs
    juce::StringArray failures;
    std::function<void (juce::StringArray)> done;
};

/** What a plug-in request of a load needs once its instance arrives. */
struct RackEngine::PluginRequest
{
    int rackId = 0;
    int index = 0;
    bool bypass = false;
    juce::MemoryBlock state;
    juce::PluginDescription description;
    juce::String rackName;
};

namespace
{
/** Identities a load can keep: positive, and leaving room for a next identity above them. */
bool isUsableRackId (int rackId) noexcept
{
    return rackId > 0 && rackId < std::numeric_limits<int>::max();
}

/** The highest usable rack identity of a session's racks, 0 when there is none. */
int highestRackId (const juce::ValueTree& session)
{
    int highest = 0;

    for (const auto& child : session)
        if (child.hasType ("RACK"))
            if (const auto rackId = (int) child.getProperty ("id", 0); isUsableRackId (rackId))
                highest = juce::jmax (highest, rackId);

    return highest;
}
} // namespace

//==============================================================================
juce::ValueTree RackEngine::getSession()
{
    juce::ValueTree session ("ORVORACK");
    session.setProperty ("version", 1, nullptr);
    session.setProperty ("muteAll", muteAll.load(), nullptr);

    for (auto* rack : racks)
    {
        juce::ValueTree rackTree ("RACK");
        rackTree.setProperty ("id", rack->id, nullptr);
        rackTree.setProperty ("name", rack->name, nullptr);
        rackTree.setProperty ("input", rack->input.load(), nullptr);
        rackTree.setProperty ("output", rack->output.load(), nullptr);
        rackTree.setProperty ("gain", (double) rack->gainDb.load(), nullptr);
        rackTree.setProperty ("mute", rack->mute.load(), nullptr);
        rackTree.setProperty ("solo", rack->solo.load(), nullptr);

        for (int i = 0; i < numSlots; ++i)
        {
            auto& slot = rack->slots[(size_t) i];

            if (slot == nullptr || slot->instance == nullptr)
                continue;

            auto slotTree = slotState (*slot);
            slotTree.setProperty ("index", i, nullptr);

            if (auto xml = slot->description.createXml())
                slotTree.appendChild (juce::ValueTree::fromXml (*xml), nullptr);

            rackTree.appendChild (slotTree, nullptr);
        }

        session.appendChild (rackTree, nullptr);
    }

    session.appendChild (scenes.createCopy(), nullptr);
    return session;
}

//==============================================================================
void RackEngine::clearSession()
{
    // Requests of an earlier load still on their way see that they no longer belong here.
    currentLoad.reset();

    for (int i = racks.size(); --i >= 0;)
        removeRack (i);

    for (int i = scenes.getNumChildren(); --i >= 0;)
        scenes.removeChild (i, nullptr);

    nextRackId = 1;
}

bool RackEngine::isLoadingSession() const
{
    const auto pending = currentLoad.lock();
    return pending != nullptr && pending->remaining > 0;
}

void RackEngine::loadSession (const juce::ValueTree& session, std::function<void (juce::StringArray)> done)
{
    clearSession();
    muteAll = (bool) session.getProperty ("muteAll", false);

    auto pending = std::make_shared<Pending>();
    pending->done = std::move (done);
    currentLoad = pending;

    // Identities that repeat or are not usable get fresh ones above every identity in the
    // file, so that no plug-in or scene entry meant for one rack reaches another.
    nextRackId = highestRackId (session) + 1;

    for (const auto& child : session)
    {
        if (child.hasType ("SCENES"))
        {
            scenes.copyPropertiesAndChildrenFrom (child, nullptr);
        }
        else if (child.hasType ("RACK"))
        {
            const auto fileId = (int) child.getProperty ("id", 0);
            const auto rackId = isUsableRackId (fileId) && findRack (fileId) == nullptr ? fileId : nextRackId++;
            const auto& rack = addRackFromSession (child, rackId);

            for (const auto& slotTree : child)
                requestSessionPlugin (rack, slotTree, pending);
        }
    }

    if (onChainChanged != nullptr)
        onChainChanged();

    completeOneRequest (*pending);
}

RackEngine::Rack& RackEngine::addRackFromSession (const juce::ValueTree& rackTree, int rackId)
{
    auto rack = std::make_unique<Rack> (rackId);
    nextRackId = juce::jmax (nextRackId, rackId + 1);

    rack->name = rackTree.getProperty ("name").toString();
    rack->input = (int) rackTree.getProperty ("input", noInput);
    rack->output = (int) rackTree.getProperty ("output", 0);
    rack->gainDb = gainOf (rackTree);
    rack->mute = (bool) rackTree.getProperty ("mute", false);
    rack->solo = (bool) rackTree.getProperty ("solo", false);
    sizeRackBuffers (*rack);

    const juce::ScopedLock sl (lock);
    return *racks.add (rack.release());
}

void RackEngine::requestSessionPlugin (const Rack& rack, const juce::ValueTree& slotTree,
                                       const std::shared_ptr<Pending>& pending)
{
    const auto pluginTree = slotTree.getChildWithName ("PLUGIN");
    const auto xml = pluginTree.isValid() ? pluginTree.createXml() : nullptr;
    PluginRequest request;

    if (xml == nullptr || ! request.description.loadFromXml (*xml))
        return;

    request.rackId = rack.id;
    request.index = (int) slotTree.getProperty ("index", -1);
    request.bypass = (bool) slotTree.getProperty ("bypass", false);
    request.rackName = rack.name;
    decodeState (slotTree.getProperty ("state").toString(), request.state);

    // A session names plug-in binaries by path: only what the user has scanned is run.
    auto scanned = scannedDescription (request.description);

    if (scanned == nullptr)
    {
        pending->failures.add (rack.name + " : " + request.description.name
                               + " (not in the plug-in list: scan it first)");
        return;
    }

    request.description = *scanned;
    ++pending->remaining;

    const auto description = request.description;
    formatManager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [this, weakAlive = std::weak_ptr<bool> (alive), request = std::move (request), pending]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            orvo::keepLoadedLibrariesMapped();

            if (weakAlive.expired())
                return;

            sessionPluginArrived (std::move (instance), error, request, pending);
        });
}

void RackEngine::sessionPluginArrived (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                       const PluginRequest& request, const std::shared_ptr<Pending>& pending)
{
    // Replaced by another load or cleared: this session is gone, and its racks' identities
    // may already belong to racks of the next one.
    if (currentLoad.lock() != pending)
        return;

    auto* rack = findRack (request.rackId);

    if (instance == nullptr)
    {
        pending->failures.add (request.rackName + " : " + request.description.name
                               + " (" + (error.isNotEmpty() ? error : juce::String ("introuvable")) + ")");
    }
    else if (rack != nullptr && juce::isPositiveAndBelow (request.index, numSlots))
    {
        // The plug-in receives its state before it is prepared, its bypass once it is in its slot.
        if (! request.state.isEmpty())
            instance->setStateInformation (request.state.getData(), (int) request.state.getSize());

        installPlugin (*rack, request.index, std::move (instance), request.description);

        if (auto& slot = rack->slots[(size_t) request.index])
            slot->bypass = request.bypass;
    }

    instance.reset();
    completeOneRequest (*pending);
}

std::unique_ptr<juce::PluginDescription> RackEngine::scannedDescription (const juce::PluginDescription& description) const
{
    const auto identifier = description.createIdentifierString();

    for (const auto& known : knownPluginList.getTypes())
        if (known.createIdentifierString() == identifier
            && ! knownPluginList.getBlacklistedFiles().contains (known.fileOrIdentifier))
            return std::make_unique<juce::PluginDescription> (known);

    return nullptr;
}

void RackEngine::completeOneRequest (Pending& pending)
{
    if (--pending.remaining == 0 && pending.done != nullptr)
        pending.done (pending.failures);
}
