/*
 * Turns the record of a crashed run into one slot of the saved session to blame, the sentence that
 * tells the user, and a session with that slot bypassed. The search trusts the call the dying
 * thread was in first, and falls back on the plug-in binary that held the fault. Either way a slot
 * is named only after it has been matched against the session tree. The functions keep no state
 * and leave the session passed in unchanged.
 */
#include "Culprit.h"

#include "engine/SessionReader.h"

namespace orvo::recorder
{
namespace
{
juce::String nameOf (const juce::ValueTree& slotTree)
{
    return slotTree.getChildWithName (session::pluginType).getProperty ("name").toString();
}

/** The culprit in a slot of the session: the rack, the position and the plug-in all match. */
std::optional<Culprit> inSession (const juce::ValueTree& session, int rackId, int slotIndex,
                                  const juce::String& identifier, Call call)
{
    // An empty identifier would equal that of a slot whose own identifier reads as empty, and so
    // blame a slot for nothing.
    if (identifier.isEmpty())
        return std::nullopt;

    for (const auto& rackTree : session::racksOf (session))
    {
        if (session::rackIdOf (rackTree) != rackId)
            continue;

        for (const auto& slotTree : session::slotsOf (rackTree))
            if (session::slotIndexOf (slotTree) == slotIndex && session::pluginIdentifierOf (slotTree) == identifier)
                return Culprit { rackId, slotIndex, nameOf (slotTree),
                                 rackTree.getProperty (session::name).toString(), identifier, call };
    }

    return std::nullopt;
}

/** The plug-in's only slot in the session; nothing when it has none or several. */
std::optional<Culprit> onlySlotOf (const juce::ValueTree& session, const juce::String& identifier)
{
    std::optional<Culprit> found;

    for (const auto& rackTree : session::racksOf (session))
    {
        for (const auto& slotTree : session::slotsOf (rackTree))
        {
            if (session::pluginIdentifierOf (slotTree) != identifier)
                continue;

            // A second slot with the same plug-in makes the choice a guess, so the search gives up
            // at once.
            if (found.has_value())
                return std::nullopt;

            found = inSession (session, session::rackIdOf (rackTree), session::slotIndexOf (slotTree), identifier, Call::none);
        }
    }

    return found;
}

juce::String whileDoing (Call call)
{
    switch (call)
    {
        case Call::process:         return " while it was processing audio.";
        case Call::create:          return " while it was being loaded.";
        case Call::getState:        return " while its settings were being saved.";
        case Call::setState:        return " while its settings were being restored.";
        case Call::prepare:         return " while it was being prepared to play.";
        case Call::release:         return " while it was being stopped.";
        case Call::editorCreate:
        case Call::editorClose:
        case Call::editorOpen:      return " while its editor was open.";
        case Call::parameter:       return " while one of its parameters was being changed.";
        case Call::none:            break;
    }

    return ".";
}
} // namespace

std::optional<Culprit> findCulprit (const LastRun& run, const juce::ValueTree& session)
{
    if (! run.crashed())
        return std::nullopt;

    // A recorded call settles the matter: if its slot no longer matches the session, the result is
    // nothing and the binary is not tried.
    if (const auto& where = run.crashedThread; where.call != Call::none)
        return inSession (session, where.rackId, where.slotIndex, run.identifiers[where.plugin], where.call);

    if (run.binaryPlugin == noPlugin)
        return std::nullopt;

    const auto identifier = run.identifiers[run.binaryPlugin];

    // An open editor singles out a slot even when the plug-in sits in several; an editor whose
    // slot does not match is passed over for the next.
    for (const auto& editor : run.openEditors)
        if (editor.plugin == run.binaryPlugin)
            if (auto culprit = inSession (session, editor.rackId, editor.slotIndex, identifier, Call::editorOpen))
                return culprit;

    return onlySlotOf (session, identifier);
}

juce::String describe (const Culprit& culprit)
{
    // Slots count from 0 inside and from 1 in the text: slotIndex 2 reads as "slot 3".
    return "Orvo Rack stopped inside \"" + culprit.pluginName + "\" (rack \"" + culprit.rackName
           + "\", slot " + juce::String (culprit.slotIndex + 1) + ")" + whileDoing (culprit.call);
}

juce::ValueTree withCulpritBypassed (const juce::ValueTree& session, const Culprit& culprit)
{
    // A plain ValueTree copy shares its data, so without createCopy the bypass would be written
    // into the caller's session.
    auto copy = session.createCopy();

    for (auto rackTree : session::racksOf (copy))
    {
        if (session::rackIdOf (rackTree) != culprit.rackId)
            continue;

        for (auto slotTree : session::slotsOf (rackTree))
        {
            // Only rack id and slot index are compared here, not the plug-in, so the culprit must
            // have been found in this same session.
            if (session::slotIndexOf (slotTree) == culprit.slotIndex)
            {
                slotTree.setProperty (session::bypass, true, nullptr);
                slotTree.setProperty (session::bypassHeld, true, nullptr);
            }
        }
    }

    return copy;
}
} // namespace orvo::recorder
