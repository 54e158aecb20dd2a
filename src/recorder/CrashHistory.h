#pragma once

#include <juce_core/juce_core.h>

/** The plug-ins that have taken the host down: how often, when last, and whether the user
    has been asked about choosing one again since. Kept in the settings ("crashedPlugins")
    as <CRASHEDPLUGINS><PLUGIN uid name count last asked/></CRASHEDPLUGINS>. Message thread. */
namespace orvo::recorder
{
class CrashHistory
{
public:
    struct Entry
    {
        juce::String identifier, name;     // juce::PluginDescription::createIdentifierString, name
        int count = 0;
        juce::Time last;
        bool asked = false;                // the user chose it again since its last crash and was asked
    };

    /** Reads the saved form; entries without an identifier are skipped, counts brought into
        1 ... maxCount, at most maxEntries entries. */
    void restoreFrom (const juce::XmlElement&);
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Counts one more crash of the plug-in, now; the next choice of it asks again. */
    void recordCrash (const juce::String& identifier, const juce::String& name, juce::Time when);

    /** The plug-in's entry, or nullptr when it has never crashed the host. */
    const Entry* find (const juce::String& identifier) const;

    /** Whether choosing the plug-in must ask first: it crashed the host and nobody has been
        asked since. */
    bool shouldAsk (const juce::String& identifier) const;

    /** Remembers that the user was asked about the plug-in. */
    void markAsked (const juce::String& identifier);

    const juce::Array<Entry>& getEntries() const noexcept     { return entries; }

    /** "crashed the host 2 times, last on 20 Dec 2026". */
    static juce::String describe (const Entry&);

    static constexpr int maxEntries = 5000;
    static constexpr int maxCount = 1000000;

private:
    juce::Array<Entry> entries;
};
} // namespace orvo::recorder
