// The session document: building the "ORVORACK" tree from the running engine, and
// replacing the engine's racks and scenes with those of a tree while its plug-ins are
// created asynchronously. Message thread only. The racks become visible to the audio thread
// all at once under the engine lock, complete but with empty slots; plug-ins are swapped in
// under each rack's slot lock by installPlugin.
//
// A plug-in that cannot be created (not in the plug-in list, or failing to load) is never
// dropped from the show: its slot keeps the saved "SLOT" tree, every save writes it back
// as it was read, and it is created again when the plug-in list changes.

#include "PluginLibraries.h"
#include "RackEngine.h"
#include "SessionReader.h"

#include <unordered_set>

/** The bookkeeping of one load, shared by the loader and every outstanding plug-in request. */
struct RackEngine::Pending
{
    int remaining = 1;      // outstanding requests, plus one while the loader runs
    juce::StringArray failures;
    juce::Array<juce::PluginDescription> notListed;   // for onPluginsNotListed
    std::function<void (juce::StringArray)> done;
};

/** What a plug-in request of a load needs once its instance arrives. */
struct RackEngine::PluginRequest
{
    int rackId = 0;
    int index = 0;
    bool bypass = false;
    bool bypassHeld = false;
    juce::MemoryBlock state;
    juce::PluginDescription description;   // as scanned
    juce::PluginDescription savedDescription;
    juce::ValueTree slotTree;               // kept in the slot if the plug-in cannot be created
    juce::String rackName;
};

namespace
{
/** The highest usable rack identity of a session's racks, 0 when there is none. */
int highestRackId (const juce::ValueTree& session)
{
    int highest = 0;

    for (const auto& rackTree : orvo::session::racksOf (session))
        highest = juce::jmax (highest, orvo::session::rackIdOf (rackTree));

    return highest;
}
} // namespace

//==============================================================================
juce::ValueTree RackEngine::getSession()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::ValueTree session (orvo::session::rootType);
    session.setProperty (orvo::session::version, sessionVersion, nullptr);
    session.setProperty (orvo::session::muteAll, muteAll.load(), nullptr);

    for (auto* rack : racks)
    {
        juce::ValueTree rackTree (orvo::session::rackType);
        rackTree.setProperty (orvo::session::id, rack->id, nullptr);
        rackTree.setProperty (orvo::session::name, rack->name, nullptr);
        rackTree.setProperty (orvo::session::input, rack->input.load(), nullptr);
        rackTree.setProperty (orvo::session::output, rack->output.load(), nullptr);
        rackTree.setProperty (orvo::session::gain, (double) rack->gainDb.load(), nullptr);
        rackTree.setProperty (orvo::session::mute, rack->mute.load(), nullptr);
        rackTree.setProperty (orvo::session::solo, rack->solo.load(), nullptr);

        for (int i = 0; i < numSlots; ++i)
            if (auto& slot = rack->slots[(size_t) i]; slot != nullptr)
                if (auto slotTree = sessionSlot (*slot, rack->id, i); slotTree.isValid())
                    rackTree.appendChild (slotTree, nullptr);

        orvo::session::addUnknownParts (rackTree, rack->unknownParts);
        session.appendChild (rackTree, nullptr);
    }

    auto sceneList = scenes.createCopy();
    orvo::session::addUnknownParts (sceneList, sceneListUnknownParts);
    session.appendChild (sceneList, nullptr);
    orvo::session::addUnknownParts (session, sessionUnknownParts);
    return session;
}

juce::ValueTree RackEngine::sessionSlot (Slot& slot, int rackId, int index)
{
    if (slot.isMissing())
    {
        // As it was read: only a move or a bypass changes it.
        auto slotTree = slot.savedSlot.createCopy();

        if (orvo::session::slotIndexOf (slotTree) != index)
            slotTree.setProperty (orvo::session::index, index, nullptr);

        if ((bool) slotTree.getProperty (orvo::session::bypass, false) != slot.bypass.load())
            slotTree.setProperty (orvo::session::bypass, slot.bypass.load(), nullptr);

        if (! slot.bypassHeld)
            slotTree.removeProperty (orvo::session::bypassHeld, nullptr);

        return slotTree;
    }

    if (slot.instance == nullptr)
        return {};

    auto slotTree = slotState (slot, rackId, index);
    slotTree.setProperty (orvo::session::index, index, nullptr);

    if (slot.bypassHeld)
        slotTree.setProperty (orvo::session::bypassHeld, true, nullptr);

    if (auto xml = slot.description.createXml())
        slotTree.appendChild (juce::ValueTree::fromXml (*xml), nullptr);

    orvo::session::addUnknownParts (slotTree, slot.unknownParts);
    return slotTree;
}

//==============================================================================
void RackEngine::clearSession()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Requests of an earlier load still on their way see that they no longer belong here.
    currentLoad.reset();
    removeAllRacks();
    scenes.removeAllChildren (nullptr);
    sessionUnknownParts = sceneListUnknownParts = {};
    sessionVersion = orvo::session::currentVersion;
    nextRackId = 1;
}

bool RackEngine::isLoadingSession() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto pending = currentLoad.lock();
    return pending != nullptr && pending->remaining > 0;
}

void RackEngine::loadSession (const juce::ValueTree& session, std::function<void (juce::StringArray)> done,
                              bool bypassAll)
{
    JUCE_ASSERT_MESSAGE_THREAD

    clearSession();
    muteAll = (bool) session.getProperty (orvo::session::muteAll, false);
    sessionVersion = orvo::session::versionOf (session);
    sessionUnknownParts = orvo::session::unknownPartsOf (session);

    auto pending = std::make_shared<Pending>();
    pending->done = std::move (done);
    currentLoad = pending;

    // Identities that repeat or are not usable get fresh ones above every identity in the
    // file, so that no plug-in or scene entry meant for one rack reaches another.
    nextRackId = highestRackId (session) + 1;

    juce::OwnedArray<Rack> loaded;
    juce::Array<juce::ValueTree> rackTrees;
    std::unordered_set<int> takenIds;

    for (const auto& child : session)
    {
        if (child.hasType (orvo::session::scenesType))
        {
            auto sceneList = orvo::session::readSceneList (child);
            scenes.copyPropertiesAndChildrenFrom (sceneList.scenes, nullptr);
            sceneListUnknownParts = sceneList.unknownParts;
        }
        else if (child.hasType (orvo::session::rackType))
        {
            const auto fileId = orvo::session::rackIdOf (child);
            const auto rackId = fileId != 0 && takenIds.insert (fileId).second ? fileId : nextRackId++;
            loaded.add (rackFromSession (child, rackId));
            rackTrees.add (child);
        }
    }

    // One round of the engine lock for all racks: the audio thread holds it for a whole
    // callback, so a round per rack would make a large session take minutes to load.
    {
        const juce::ScopedLock sl (lock);
        racks.swapWith (loaded);
    }

    for (int i = 0; i < racks.size(); ++i)
        for (const auto& slotTree : orvo::session::slotsOf (rackTrees.getReference (i)))
            requestSessionPlugin (*racks.getUnchecked (i), slotTree, bypassAll, pending);

    if (onChainChanged != nullptr)
        onChainChanged();

    if (! pending->notListed.isEmpty())
        onPluginsNotListed (pending->notListed);

    completeOneRequest (*pending);
}

std::unique_ptr<RackEngine::Rack> RackEngine::rackFromSession (const juce::ValueTree& rackTree, int rackId)
{
    auto rack = std::make_unique<Rack> (rackId);

    rack->name = rackTree.getProperty (orvo::session::name).toString().substring (0, maxRackNameLength);
    rack->input = readInt (rackTree.getProperty (orvo::session::input, noInput), noInput, lastInputChoice, noInput);
    rack->output = readInt (rackTree.getProperty (orvo::session::output, 0), noOutput, lastOutputPair, noOutput);
    rack->gainDb = gainOf (rackTree);
    rack->mute = (bool) rackTree.getProperty (orvo::session::mute, false);
    rack->solo = (bool) rackTree.getProperty (orvo::session::solo, false);
    rack->unknownParts = orvo::session::unknownPartsOf (rackTree);
    sizeRackBuffers (*rack);
    return rack;
}

void RackEngine::requestSessionPlugin (Rack& rack, const juce::ValueTree& slotTree, bool bypassAll,
                                       const std::shared_ptr<Pending>& pending)
{
    PluginRequest request;

    if (! orvo::session::readPluginDescription (slotTree, request.savedDescription))
        return;

    request.index = orvo::session::slotIndexOf (slotTree);

    if (request.index < 0)
        return;

    request.rackId = rack.id;
    request.bypassHeld = (bool) slotTree.getProperty (orvo::session::bypassHeld, false);
    request.bypass = bypassAll || request.bypassHeld || (bool) slotTree.getProperty (orvo::session::bypass, false);
    request.rackName = rack.name;
    request.slotTree = slotTree;
    decodeState (slotTree.getProperty (orvo::session::state).toString(), request.state);

    // A session names plug-in binaries by path: only what the user has scanned is run.
    auto scanned = scannedDescription (request.savedDescription);

    if (scanned == nullptr)
    {
        // What the list lacks can be checked at once; what it excludes stays out until the user says.
        if (onPluginsNotListed != nullptr && ! isExcluded (request.savedDescription))
            pending->notListed.add (request.savedDescription);
        else
            pending->failures.add (rack.name + " : " + request.savedDescription.name
                                   + " (not in the plug-in list: scan it first)");

        keepMissingPlugin (rack, request.index, slotTree, request.savedDescription, request.bypass);
        return;
    }

    request.description = *scanned;
    ++pending->remaining;

    const auto description = request.description;
    const auto index = request.index;
    createInstanceAsync (description, rack.id, index,
        [this, request = std::move (request), pending]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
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

    if (auto* rack = rackToChange (request.rackId); instance == nullptr)
    {
        pending->failures.add (request.rackName + " : " + request.description.name
                               + " (" + (error.isNotEmpty() ? error : juce::String ("introuvable")) + ")");

        if (rack != nullptr)
        {
            keepMissingPlugin (*rack, request.index, request.slotTree, request.savedDescription, request.bypass);

            if (onChainChanged != nullptr)
                onChainChanged();
        }
    }
    else if (rack != nullptr)
    {
        // The plug-in receives its state before it is prepared, its bypass before it runs.
        if (! request.state.isEmpty())
        {
            const orvo::recorder::CallScope call (rack->id, request.index, orvo::recorder::pluginIndexFor (request.description),
                                                  orvo::recorder::Call::setState);
            instance->setStateInformation (request.state.getData(), (int) request.state.getSize());
        }

        installPlugin (*rack, request.index, std::move (instance), request.description, request.bypass);
        rack->slots[(size_t) request.index]->bypassHeld = request.bypassHeld;
        rack->slots[(size_t) request.index]->unknownParts = orvo::session::unknownPartsOf (request.slotTree);
    }

    instance.reset();
    completeOneRequest (*pending);
}

std::unique_ptr<juce::PluginDescription> RackEngine::scannedDescription (const juce::PluginDescription& description) const
{
    const auto identifier = description.createIdentifierString();

    for (const auto& known : knownPluginList.getTypes())
        if (known.createIdentifierString() == identifier && ! isExcluded (known))
            return std::make_unique<juce::PluginDescription> (known);

    return nullptr;
}

bool RackEngine::isExcluded (const juce::PluginDescription& description) const
{
    return knownPluginList.getBlacklistedFiles().contains (description.fileOrIdentifier);
}

void RackEngine::completeOneRequest (Pending& pending)
{
    if (--pending.remaining == 0 && pending.done != nullptr)
        pending.done (pending.failures);
}

//==============================================================================
void RackEngine::keepMissingPlugin (Rack& rack, int slotIndex, const juce::ValueTree& slotTree,
                                    const juce::PluginDescription& description, bool bypassed)
{
    auto entry = std::make_unique<Slot>();
    entry->description = description;
    entry->bypass = bypassed;
    entry->bypassHeld = (bool) slotTree.getProperty (orvo::session::bypassHeld, false);
    entry->savedSlot = slotTree.createCopy();

    // A plug-in the user has put there meanwhile stays.
    const juce::ScopedLock sl (rack.lock);

    if (auto& slot = rack.slots[(size_t) slotIndex]; slot == nullptr)
        slot = std::move (entry);
}

void RackEngine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPluginList)
        loadMissingPlugins();
}

void RackEngine::loadMissingPlugins()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto* rack : racks)
        for (auto& slot : rack->slots)
            if (slot != nullptr && slot->isMissing() && ! slot->reloading)
                if (const auto scanned = scannedDescription (slot->description))
                    reloadMissingPlugin (*rack, *slot, *scanned);
}

void RackEngine::reloadMissingPlugin (const Rack& rack, Slot& slot, const juce::PluginDescription& scanned)
{
    slot.reloading = true;

    int index = 0;

    while (index < numSlots && rack.slots[(size_t) index].get() != &slot)
        ++index;

    createInstanceAsync (scanned, rack.id, index,
        [this, rackId = rack.id, savedSlot = slot.savedSlot, scanned]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&)
        {
            missingPluginArrived (std::move (instance), rackId, savedSlot, scanned);
        });
}

void RackEngine::missingPluginArrived (std::unique_ptr<juce::AudioPluginInstance> instance, int rackId,
                                       const juce::ValueTree& savedSlot, const juce::PluginDescription& scanned)
{
    // The entry is found by its saved tree, wherever it has been moved meanwhile; an entry
    // that was removed or replaced is not there any more.
    auto* rack = findRack (rackId);
    int index = -1;

    for (int i = 0; rack != nullptr && i < numSlots && index < 0; ++i)
        if (const auto& slot = rack->slots[(size_t) i]; slot != nullptr && slot->savedSlot == savedSlot)
            index = i;

    if (index < 0)
        return;

    auto& slot = *rack->slots[(size_t) index];
    slot.reloading = false;

    if (instance == nullptr)
        return;

    // The state it was saved with, or that the last recalled scene gave it.
    juce::MemoryBlock state;

    if (decodeState (savedSlot.getProperty (orvo::session::state).toString(), state) && ! state.isEmpty())
    {
        const orvo::recorder::CallScope call (rackId, index, orvo::recorder::pluginIndexFor (scanned), orvo::recorder::Call::setState);
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    const auto held = slot.bypassHeld;
    installPlugin (*rack, index, std::move (instance), scanned, slot.bypass.load());
    rack->slots[(size_t) index]->bypassHeld = held;
    rack->slots[(size_t) index]->unknownParts = orvo::session::unknownPartsOf (savedSlot);
}
