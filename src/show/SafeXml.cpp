#include "SafeXml.h"

#include <algorithm>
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
    return (size_t) (end - p) >= length && std::memcmp (p, prefix, length) == 0;
}

/** Walks markup the way the framework's XML reader reads it, without its recursion, counting
    how deep elements nest, and refuses what the reader would not read the same way.

    The reader recovers from damage in ways that make it nest where a simple scan sees none: a
    quote in a start tag that follows no '=' ends the tag there and its remaining text becomes
    content; an unknown entity reaches to the next ';' anywhere, hiding end tags, and in content
    its name is read as markup again; a start tag with a stray character is left childless.
    It recurses before it reports any of that. So only markup as the host and the framework
    write it passes: elements with quoted attributes, the five named and the numeric character
    references, text, comments, CDATA and processing instructions, and the declaration. On such
    markup the reader nests exactly as counted here.

    The text is a juce::String, whose bytes the framework has made valid UTF-8 (a file that is
    not is read as Windows-1252), so every byte below 0x80 is the character the reader sees. */
class MarkupWalk
{
public:
    MarkupWalk (const char* begin, const char* endOfText) : start (begin), p (begin), end (endOfText) {}

    /** Why the reader must not be given the text, or empty. */
    juce::String findRisk()
    {
        skipSpace();

        if (p == end || *p != '<')
            return "It is not an XML document.";

        if (const auto problem = skipProlog(); problem.isNotEmpty())
            return problem;

        return walkElements();
    }

private:
    static bool isSpace (char c) noexcept       { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool at (const char* prefix) const noexcept  { return startsWith (p, end, prefix); }
    bool atChar (char c) const noexcept          { return p < end && *p == c; }

    void skipSpace() noexcept
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool skipName() noexcept
    {
        const auto* nameStart = p;

        while (p < end && isNameChar (*p))
            ++p;

        return p != nameStart;
    }

    /** From p, which is at the opening, to just past the terminator; false when there is none. */
    bool skipThrough (size_t openingLength, const char* terminator) noexcept
    {
        const auto length = std::strlen (terminator);

        for (p += openingLength; (size_t) (end - p) >= length; ++p)
        {
            if (std::memcmp (p, terminator, length) == 0)
            {
                p += length;
                return true;
            }
        }

        return false;
    }

    bool skipDigits (bool hex, int most) noexcept
    {
        int count = 0;

        while (p < end && count <= most && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p) >= 0
                                                : (*p >= '0' && *p <= '9')))
        {
            ++p;
            ++count;
        }

        return count >= 1 && count <= most;
    }

    /** p is at '&': one of the five named references or a numeric one, each ending with ';'. */
    bool skipReference() noexcept
    {
        for (const auto* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (at (named))
            {
                p += std::strlen (named);
                return true;
            }
        }

        // The reader takes at most 8 hexadecimal or 12 decimal digits.
        if (at ("&#x"))
        {
            p += 3;

            if (! skipDigits (true, 8))
                return false;
        }
        else if (at ("&#"))
        {
            p += 2;

            if (! skipDigits (false, 12))
                return false;
        }
        else
        {
            return false;
        }

        if (! atChar (';'))
            return false;

        ++p;
        return true;
    }

    juce::String damaged (const char* what) const
    {
        return "It is not an XML document (" + juce::String (what) + " at byte " + juce::String ((juce::int64) (p - start)) + ").";
    }

    /** White space, comments and processing instructions (the declaration among them) before
        the first element. */
    juce::String skipProlog()
    {
        for (;;)
        {
            skipSpace();

            if (at ("<?") || at ("<!--"))
            {
                if (! (at ("<?") ? skipThrough (2, "?>") : skipThrough (4, "-->")))
                    return damaged ("markup that does not end");

                continue;
            }

            if (at ("<!"))
                return documentTypeRisk();

            return {};
        }
    }

    static juce::String documentTypeRisk()
    {
        return "It declares a document type, which no Orvo Rack file does.";
    }

    /** p is just past the name of a start tag: its attributes, then "/>" or ">". */
    juce::String skipAttributes (bool& opens)
    {
        for (;;)
        {
            skipSpace();

            if (at ("/>"))
            {
                p += 2;
                opens = false;
                return {};
            }

            if (atChar ('>'))
            {
                ++p;
                opens = true;
                return {};
            }

            if (! skipName())
                return damaged ("a start tag");

            skipSpace();

            if (! atChar ('='))
                return damaged ("an attribute without a value");

            ++p;
            skipSpace();

            if (! atChar ('"') && ! atChar ('\''))
                return damaged ("an attribute value without quotes");

            const auto quote = *p++;

            while (p < end && *p != quote)
            {
                if (*p == '<')
                    return damaged ("an attribute value");

                if (*p != '&')
                    ++p;
                else if (! skipReference())
                    return damaged ("a character reference");
            }

            if (p == end)
                return damaged ("an attribute value that does not end");

            ++p;
        }
    }

    /** From the first element to the end of the outermost one; the reader stops there. */
    juce::String walkElements()
    {
        int depth = 0;

        while (p < end)
        {
            if (*p != '<')
            {
                if (depth == 0)
                    return damaged ("text outside the document's element");

                if (*p != '&')
                    p = std::find_if (p, end, [] (char c) { return c == '<' || c == '&'; });
                else if (! skipReference())
                    return damaged ("a character reference");

                continue;
            }

            if (at ("</"))
            {
                p += 2;

                if (depth == 0 || ! skipName())
                    return damaged ("an end tag");

                skipSpace();

                if (! atChar ('>'))
                    return damaged ("an end tag");

                ++p;

                if (--depth == 0)
                    return {};
            }
            else if (at ("<!--") || at ("<![CDATA[") || at ("<?"))
            {
                const auto ended = at ("<!--") ? skipThrough (4, "-->") : at ("<?") ? skipThrough (2, "?>") : skipThrough (9, "]]>");

                if (! ended)
                    return damaged ("markup that does not end");
            }
            else if (at ("<!"))
            {
                return documentTypeRisk();
            }
            else
            {
                ++p;

                if (! skipName())
                    return damaged ("a start tag without a name");

                bool opens = false;

                if (const auto problem = skipAttributes (opens); problem.isNotEmpty())
                    return problem;

                if (opens && ++depth > maxXmlNestingDepth)
                    return "It is nested more than " + juce::String (maxXmlNestingDepth) + " levels deep.";

                if (depth == 0)
                    return {};
            }
        }

        return damaged (depth == 0 ? "no element" : "elements that do not end");
    }

    const char* const start;
    const char* p;
    const char* const end;
};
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
        if (used == bytes.getSize())
            bytes.setSize (juce::jmin ((size_t) maxBytes + 1, used + 65536));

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

juce::String findXmlRisk (const juce::String& text)
{
    const char* begin = text.toRawUTF8();
    return MarkupWalk (begin, begin + text.getNumBytesAsUTF8()).findRisk();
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

bool hasElementAfterText (const juce::XmlElement& element)
{
    // A document that passed findXmlRisk nests at most maxXmlNestingDepth levels deep.
    bool afterText = false;

    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }

        if (afterText || hasElementAfterText (*child))
            return true;
    }

    return false;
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
    return file.getSiblingFile (file.getFileNameWithoutExtension() + "." + label + file.getFileExtension());
}

juce::File keepAside (const juce::File& file, const juce::String& label)
{
    const auto aside = labelledSibling (file, label);

    // rename moves a link itself, not what it points to.
    if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return {};

    return aside;
}
} // namespace orvo
