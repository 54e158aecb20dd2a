#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reading the documents that come from outside (session files, the autosave, the settings
    and the values kept in them) within limits, so that no file can exhaust the host.

    The framework's XML reader recurses once per nesting level and would overflow the stack
    on a document nested some ten thousand levels deep, and reading a file grows memory with
    whatever the file holds (a link to /dev/zero never ends). So a document is read only from
    a regular file of bounded size, and its nesting is counted by a cheap scan of the text
    before the reader sees it. The limits lie far above anything the host writes itself.
    Any thread; nothing here is shared. */
namespace orvo
{
/** A session of 64 racks with eight plug-ins of 1 KB state each is about 1 MB; every scene
    holds all the states again, so with fifty scenes it is about 35 MB. Reading a file takes
    several times its size in memory while its text, XML and value tree coexist, so the
    limit leaves room for larger states without letting a file take gigabytes. */
constexpr juce::int64 maxSessionFileBytes = 256 * 1024 * 1024;

/** The settings file: a plug-in list of maxPluginListEntries is about 2 MB of it, one of a
    hundred thousand entries (which the entry limit cuts) about 40 MB. */
constexpr juce::int64 maxSettingsFileBytes = 64 * 1024 * 1024;

/** The host's own files nest four or five levels deep. */
constexpr int maxXmlNestingDepth = 256;

/** Racks of a session; a file with more is refused as a whole. */
constexpr int maxSessionRacks = 1000;

/** Types (and, separately, excluded files) of the plug-in list that are loaded at start.
    The framework's list checks each new entry against all the others, so loading takes
    time with the square of the length: about 1 s for 5000 types, 4.5 s for 10000, 22 s for
    20000 on a current machine. The largest real collections hold a few thousand types.
    Entries beyond stay in the settings file until the list is changed. */
constexpr int maxPluginListEntries = 5000;

/** A whole file as text, or why it cannot be used. */
struct DocumentText
{
    juce::String text;
    juce::String problem;      // empty when the text was read
};

/** Reads a file that exists, is a regular file (a link to one is fine) and holds at most
    maxBytes. The problem is a sentence for the user. */
DocumentText readDocumentText (const juce::File&, juce::int64 maxBytes);

/** Why the framework's reader must not be given this text (it nests deeper than
    maxXmlNestingDepth, declares a document type through which entities could bring in
    markup, is damaged markup that the reader would read differently from the scan, or does
    not begin with markup), or empty. */
juce::String findXmlRisk (const juce::String& text);

/** A parsed document, or why there is none. */
struct XmlRead
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::String problem;      // empty when xml is set
};

/** Parses XML text that findXmlRisk passes. */
XmlRead parseXml (const juce::String& text);

/** True when, anywhere inside the element, an element follows a text node. The framework's
    single-line writer (XmlElement::TextFormat::singleLine, which its settings file uses to
    turn each XML value into text as it opens the file) then writes a line break it has not
    got, and crashes, once that element's attributes run longer than a line. Its writer with
    line breaks handles such an element. */
bool hasElementAfterText (const juce::XmlElement&);

/** readDocumentText, then parseXml: the one way the host reads an XML file. */
XmlRead readXmlFile (const juce::File&, juce::int64 maxBytes);

/** Renames a file that cannot be used to a sibling "<name>.<label>.<extension>" (replacing
    an earlier one), so that nothing written later replaces what the user had. Returns the
    new place, or an empty file when the rename failed. */
juce::File keepAside (const juce::File&, const juce::String& label);

/** The sibling "<name>.<label>.<extension>" of a file. */
juce::File labelledSibling (const juce::File&, const juce::String& label);
} // namespace orvo
