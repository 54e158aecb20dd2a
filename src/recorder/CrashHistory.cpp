/*
 * Keeps a list of plug-in crashes, one entry per identifier, and converts it to and from XML.
 * recordCrash clears the asked flag, shouldAsk answers true while it is clear and markAsked sets
 * it, so a later crash makes the question due again. The methods share the entries array without a
 * lock and search it from the front.
 */
#include "CrashHistory.h"

namespace orvo::recorder
{
namespace
{
const juce::Identifier listTag { "CRASHEDPLUGINS" };
const juce::Identifier pluginTag { "PLUGIN" };
const juce::Identifier uidAttribute { "uid" };
const juce::Identifier nameAttribute { "name" };
const juce::Identifier countAttribute { "count" };
const juce::Identifier lastAttribute { "last" };
const juce::Identifier askedAttribute { "asked" };
} // namespace

void CrashHistory::restoreFrom (const juce::XmlElement& xml)
{
    // Cleared before the tag is checked, so XML of another kind leaves an empty history rather
    // than the old one.
    entries.clearQuick();

    if (! xml.hasTagName (listTag.toString()))
        return;

    for (auto* child : xml.getChildWithTagNameIterator (pluginTag.toString()))
    {
        Entry entry;
        entry.identifier = child->getStringAttribute (uidAttribute);
        entry.name = child->getStringAttribute (nameAttribute);
        // Read as a double, which any text of digits fits; NaN and everything below 1 count once.
        const auto count = child->getDoubleAttribute (countAttribute, 1.0);
        // The limit is applied before the cast, because converting a double beyond the range of
        // int is undefined: 2500000 gives 1000000, 2.7 gives 2, and 0 or NaN gives 1.
        entry.count = count >= 1.0 ? (int) juce::jmin (count, (double) maxCount) : 1;
        entry.last = juce::Time::fromISO8601 (child->getStringAttribute (lastAttribute));
        entry.asked = child->getBoolAttribute (askedAttribute);

        // The first of several entries with the same identifier wins; those beyond maxEntries are
        // dropped.
        if (entry.identifier.isNotEmpty() && find (entry.identifier) == nullptr && entries.size() < maxEntries)
            entries.add (entry);
    }
}

std::unique_ptr<juce::XmlElement> CrashHistory::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (listTag);

    for (const auto& entry : entries)
    {
        auto* child = xml->createNewChildElement (pluginTag);
        child->setAttribute (uidAttribute, entry.identifier);
        child->setAttribute (nameAttribute, entry.name);
        child->setAttribute (countAttribute, entry.count);
        child->setAttribute (lastAttribute, entry.last.toISO8601 (true));
        child->setAttribute (askedAttribute, entry.asked);
    }

    return xml;
}

// A known plug-in is updated in place, so the array stays in the order of first recording.
void CrashHistory::recordCrash (const juce::String& identifier, const juce::String& name, juce::Time when)
{
    for (auto& entry : entries)
    {
        if (entry.identifier == identifier)
        {
            // Stored counts never exceed maxCount, so adding 1 cannot overflow.
            entry.count = juce::jmin (maxCount, entry.count + 1);
            entry.name = name;
            entry.last = when;
            entry.asked = false;
            return;
        }
    }

    // A full history forgets its oldest entry rather than the crash just seen.
    if (entries.size() >= maxEntries)
        entries.remove (0);

    entries.add ({ identifier, name, 1, when, false });
}

// The pointer leads into the array: do not keep it across restoreFrom or recordCrash, which may
// move or remove entries.
const CrashHistory::Entry* CrashHistory::find (const juce::String& identifier) const
{
    for (const auto& entry : entries)
        if (entry.identifier == identifier)
            return &entry;

    return nullptr;
}

bool CrashHistory::shouldAsk (const juce::String& identifier) const
{
    const auto* entry = find (identifier);
    return entry != nullptr && ! entry->asked;
}

void CrashHistory::markAsked (const juce::String& identifier)
{
    for (auto& entry : entries)
        if (entry.identifier == identifier)
            entry.asked = true;
}

juce::String CrashHistory::describe (const Entry& entry)
{
    return "crashed the host " + juce::String (entry.count) + (entry.count == 1 ? " time" : " times")
           + ", last on " + entry.last.formatted ("%d %b %Y");
}
} // namespace orvo::recorder
