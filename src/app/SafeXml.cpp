/*
 * Turns an XML file into an element tree in stages, where a stage that refuses the input returns a
 * sentence saying why instead of a result. readXmlFile gets the text from readDocumentText, which
 * accepts only regular files up to a size limit, and parseXml lets findXmlRisk scan that text
 * before the framework's parser builds anything from it. An empty problem text is what lets the
 * next stage run. Separately, keepAside renames a file to a labelled name beside it.
 */
#include "SafeXml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
namespace
{
juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}

/** Closes a file descriptor when it goes. */
struct FileDescriptor
{
    explicit FileDescriptor (int descriptor) : fd (descriptor) {}
    ~FileDescriptor()                           { if (fd >= 0) close (fd); }

    const int fd;

    JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
};

bool startsWith (const char* p, const char* end, const char* prefix)
{
    const auto length = std::strlen (prefix);
    // The length test comes first so that memcmp cannot read past the end; the cast needs p at or
    // before end.
    return (size_t) (end - p) >= length && std::memcmp (p, prefix, length) == 0;
}

/** Just past the next occurrence of the terminator, or the end. */
const char* skipPast (const char* p, const char* end, const char* terminator)
{
    const auto length = std::strlen (terminator);

    for (; (size_t) (end - p) >= length; ++p)
        if (std::memcmp (p, terminator, length) == 0)
            return p + length;

    return end;
}

/** Past a comment or processing instruction at p, which the framework's reader skips
    wherever white space may stand, inside tags too; p itself when there is none. */
const char* skipIgnoredMarkup (const char* p, const char* end)
{
    // The search starts behind the opening, so the dashes of "<!-->" do not also count as the
    // closing ones.
    if (startsWith (p, end, "<!--"))
        return skipPast (p + 4, end, "-->");

    if (startsWith (p, end, "<?"))
        return skipPast (p + 2, end, "?>");

    return p;
}

/** p is just past the '<' of a start tag: returns the position of its closing '>' (or the
    end), and whether the tag closes itself ("/>"). Quoted attribute values may hold '>'. */
const char* findEndOfStartTag (const char* p, const char* end, bool& closesItself)
{
    char previous = '<';

    while (p < end && *p != '>')
    {
        if (*p == '"' || *p == '\'')
        {
            const auto* closingQuote = static_cast<const char*> (std::memchr (p + 1, *p, (size_t) (end - p - 1)));
            // Remembering the quote rather than the value's last character keeps a slash inside a
            // value from closing the tag: <a b="/"> stays open, <a b="/"/> closes itself.
            previous = *p;
            p = closingQuote != nullptr ? closingQuote + 1 : end;
        }
        else if (const auto* after = skipIgnoredMarkup (p, end); after != p)
        {
            previous = ' ';
            p = after;
        }
        else
        {
            previous = *p++;
        }
    }

    closesItself = previous == '/';
    return p;
}
} // namespace

//==============================================================================
DocumentText readDocumentText (const juce::File& file, juce::int64 maxBytes)
{
    const auto path = file.getFullPathName();
    struct stat info {};

    // Checked before opening as well: opening a device or a pipe may already do something.
    if (stat (path.toRawUTF8(), &info) != 0)
        return { {}, errno == ENOENT ? "The file does not exist." : "It cannot be read (" + juce::String (std::strerror (errno)) + ")." };

    if (! S_ISREG (info.st_mode))
        return { {}, "It is not a regular file." };

    // The path may name something else since the stat above. O_NONBLOCK keeps open from waiting
    // for a writer if it is now a pipe, and fstat then checks what was really opened.
    const FileDescriptor descriptor (open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    if (descriptor.fd < 0 || fstat (descriptor.fd, &info) != 0)
        return { {}, "It cannot be read (" + juce::String (std::strerror (errno)) + ")." };

    if (! S_ISREG (info.st_mode))
        return { {}, "It is not a regular file." };

    const auto tooLarge = "It is larger than " + megabytes (maxBytes) + ", the most Orvo Rack reads from such a file.";

    if (info.st_size > maxBytes)
        return { {}, tooLarge };

    // The file may grow while it is read: never more than the limit is kept.
    juce::MemoryBlock bytes ((size_t) info.st_size);
    size_t used = 0;

    for (;;)
    {
        // Growing before the read matters for an empty file too, as reading into zero bytes would
        // look like the end. The one byte above the limit reveals an excess: with a limit of 100,
        // a file of 100 bytes leaves byte 101 unfilled and passes.
        if (used == bytes.getSize())
            bytes.setSize (juce::jmin ((size_t) maxBytes + 1, used + 65536));

        // Still full after growing means that the extra byte was filled.
        if (used == bytes.getSize())
            return { {}, tooLarge };

        const auto got = read (descriptor.fd, static_cast<char*> (bytes.getData()) + used, bytes.getSize() - used);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return { {}, "It cannot be read (" + juce::String (std::strerror (errno)) + ")." };

        if (got == 0)
            break;

        used += (size_t) got;
    }

    return { juce::String::createStringFromData (bytes.getData(), (int) used), {} };
}

// Returns the reason to refuse the text, or an empty string. Empty does not mean well-formed: tag
// names are not matched, and unterminated markup just ends the scan.
juce::String findXmlRisk (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();

    while (p < end && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) *p))
        ++p;

    if (p == end || *p != '<')
        return "It is not an XML document.";

    int depth = 0;

    while ((p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)))) != nullptr)
    {
        // Comments and CDATA sections also begin with "<!", so both are tested before the document
        // type branch.
        if (const auto* after = skipIgnoredMarkup (p, end); after != p)
        {
            p = after;
        }
        else if (startsWith (p, end, "<![CDATA["))
        {
            p = skipPast (p + 9, end, "]]>");
        }
        else if (startsWith (p, end, "<!"))
        {
            return "It declares a document type, which no Orvo Rack file does.";
        }
        else if (startsWith (p, end, "</"))
        {
            // Stray closing tags must not earn credit for later nesting: after "</a></a><b>" the
            // depth is 1, not -1.
            depth = juce::jmax (0, depth - 1);
            p = skipPast (p + 2, end, ">");
        }
        else
        {
            bool closesItself = false;
            p = findEndOfStartTag (p + 1, end, closesItself);

            // A self-closing tag leaves the depth alone; exactly maxXmlNestingDepth open levels
            // still pass.
            if (! closesItself && ++depth > maxXmlNestingDepth)
                return "It is nested more than " + juce::String (maxXmlNestingDepth) + " levels deep.";
        }

        if (p >= end)
            break;
    }

    return {};
}

XmlRead parseXml (const juce::String& text)
{
    if (const auto risk = findXmlRisk (text); risk.isNotEmpty())
        return { nullptr, risk };

    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();

    if (xml == nullptr)
    {
        const auto parseError = document.getLastParseError();
        return { nullptr, "It is not an XML document" + (parseError.isNotEmpty() ? " (" + parseError + ")." : juce::String (".")) };
    }

    return { std::move (xml), {} };
}

XmlRead readXmlFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto document = readDocumentText (file, maxBytes);

    if (document.problem.isNotEmpty())
        return { nullptr, document.problem };

    return parseXml (document.text);
}

//==============================================================================
juce::File labelledSibling (const juce::File& file, const juce::String& label)
{
    // The extension stays last: "show.xml" with the label "old" becomes "show.old.xml".
    return file.getSiblingFile (file.getFileNameWithoutExtension() + "." + label + file.getFileExtension());
}

// Returns the new location, or an empty File when the rename fails. A file already kept under the
// same label is replaced.
juce::File keepAside (const juce::File& file, const juce::String& label)
{
    const auto aside = labelledSibling (file, label);

    // rename moves a link itself, not what it points to.
    if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return {};

    return aside;
}
} // namespace orvo
