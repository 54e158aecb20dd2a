// Reading documents from outside within limits: the nesting scan that stands before the
// framework's recursive XML reader, and the file reading that refuses what is not a regular
// file of bounded size.

#include "show/SafeXml.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// In a std::string: appending to a juce::String copies it every time, which made building
// the large documents quadratic.
juce::String repeated (const juce::String& text, int times)
{
    const auto piece = text.toStdString();
    std::string result;
    result.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += piece;

    return juce::String (result);
}

/** An element nested `depth` levels deep, closed properly. */
juce::String nested (int depth)
{
    return repeated ("<A x=\"1\">", depth) + repeated ("</A>", depth);
}
} // namespace

TEST (SafeXml, NestingIsCountedTheWayTheFrameworksReaderNests)
{
    const auto limit = orvo::maxXmlNestingDepth;

    struct Case { const char* what; juce::String text; bool refused; };
    // Repeating a piece limit + 1 times makes a case fail if the scan takes even that piece as
    // closed. In "<A v='/>' w=\"a>b\">" the quoted '/>' closes nothing, so each repeat is one
    // level deeper. In "<N>&x</N>;" the unknown entity runs on to the ';' and swallows the end
    // tag, so the levels add up although the text looks balanced. A document type is refused
    // outright, as are empty text and text that does not start as markup.
    const Case cases[] {
        { "at the limit", nested (limit), false },
        { "one level more", nested (limit + 1), true },
        { "a hundred thousand levels", nested (100000), true },
        { "siblings are not nesting", "<R>" + repeated ("<A/><B></B>", 100000) + "</R>", false },
        { "'>' and '/>' inside quoted values", repeated ("<A v='/>' w=\"a>b\">", limit + 1), true },
        { "a comment inside a tag hides no '/>'", repeated ("<A <!-- /> -->>", limit + 1), true },
        { "'<' and '/>' in comments, CDATA and text", "<R><!-- <A> --><![CDATA[<A><A>]]>" + repeated ("a/>b", 1000) + "</R>", false },
        { "closing tags in comments do not count", repeated ("<A><!-- </A> -->", limit + 1), true },
        { "a document type, whose entities could bring in markup", "<!DOCTYPE R [<!ENTITY e \"<A>\">]><R>&e;</R>", true },
        // Damage from which the reader recovers by nesting where a simple scan sees none.
        { "a quote after no '=' ends a start tag, and the rest is content", "<R><A \"/>" + repeated ("<N>", limit + 1) + "\"/></R>", true },
        { "an unknown entity in text reaches past end tags to the next ';'", "<R>" + repeated ("<N>&x</N>;", limit + 1) + "</R>", true },
        { "an unknown entity in a value reaches past '/>'", "<R>" + repeated ("<A v=\"&x\"/>;\">", limit + 1) + "</R>", true },
        { "a character reference that runs into the end of the text", "<R a=\"&#x", true },
        { "the five named and the numeric references", "<R a=\"&amp;&quot;&apos;&lt;&gt;&#65;&#x41;\">&lt;&#10;</R>", false },
        { "not markup at all", "not XML <A/>", true },
        { "nothing", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty text means that no risk was found; otherwise it says why, and is shown when the
        // check fails.
        const auto risk = orvo::findXmlRisk (c.text);
        EXPECT_EQ (risk.isNotEmpty(), c.refused) << risk;

        // What passes the scan is safe to give to the framework's reader.
        if (! c.refused)
        {
            EXPECT_NE (orvo::parseXml (c.text).xml, nullptr);
        }
    }

    // parseXml() has to run the scan itself, before the recursive reader sees the text. The cases
    // above follow maxXmlNestingDepth, but this message states 256 outright.
    EXPECT_EQ (orvo::parseXml (nested (100000)).problem, "It is nested more than 256 levels deep.");
}

TEST (SafeXml, OnlyRegularFilesWithinTheSizeLimitAreRead)
{
    const orvo::test::TemporaryFolder scratch ("orvorack-safexml");
    const auto regular = scratch.getFolder().getChildFile ("regular.xml");
    ASSERT_TRUE (regular.replaceWithText ("<R a=\"1\"/>"));
    const auto linkToRegular = scratch.getFolder().getChildFile ("link.xml");
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    const auto linkToZero = scratch.getFolder().getChildFile ("zero.xml");
    // /dev/zero never ends and does not report a useful size, so a size check alone would let it
    // through; the kind of file has to be checked, behind the link.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (linkToZero, true));
    const auto pipe = scratch.getFolder().getChildFile ("pipe.xml");
    // Opening a named pipe for reading normally blocks until a writer comes, and none ever does
    // here: without a check beforehand the test would hang, not fail.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sparse = scratch.getFolder().getChildFile ("sparse.xml");
    ASSERT_TRUE (sparse.create());
    // Extends the empty file to one byte over the limit as a hole, without writing that much data.
    ASSERT_EQ (truncate (sparse.getFullPathName().toRawUTF8(), orvo::maxSessionFileBytes + 1), 0);

    struct Case { const char* what; juce::File file; juce::int64 maxBytes; const char* problem; };
    // The regular file holds 10 bytes, so a limit of 10 passes and a limit of 9 is refused. The
    // message rounds to a tenth of a megabyte, which is why that limit reads as 0.0 MB.
    const Case cases[] {
        { "a regular file", regular, 100, "" },
        { "a link to one", linkToRegular, 100, "" },
        { "exactly at the limit", regular, regular.getSize(), "" },
        { "one byte above", regular, regular.getSize() - 1, "It is larger than 0.0 MB, the most Orvo Rack reads from such a file." },
        { "above the session limit, never read", sparse, orvo::maxSessionFileBytes,
          "It is larger than 256.0 MB, the most Orvo Rack reads from such a file." },
        { "a link to /dev/zero", linkToZero, orvo::maxSessionFileBytes, "It is not a regular file." },
        { "a named pipe", pipe, orvo::maxSessionFileBytes, "It is not a regular file." },
        { "a folder", scratch.getFolder(), orvo::maxSessionFileBytes, "It is not a regular file." },
        { "nothing", scratch.getFolder().getChildFile ("missing.xml"), 100, "The file does not exist." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = orvo::readXmlFile (c.file, c.maxBytes);
        EXPECT_EQ (read.problem, c.problem);
        // A result has either a document or a problem, never both and never neither.
        EXPECT_EQ (read.xml != nullptr, juce::String (c.problem).isEmpty());
    }
}

TEST (SafeXml, KeepAsideMovesTheFileOrTheLinkItself)
{
    const orvo::test::TemporaryFolder scratch ("orvorack-safexml");
    const auto autosave = scratch.getFolder().getChildFile ("last-session.orvorack");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (autosave, true));

    // The tag goes in before the extension, so the file keeps its type. The entry has to be
    // renamed, as a copy would follow the link and read /dev/zero without end.
    const auto aside = orvo::keepAside (autosave, "unreadable");

    EXPECT_EQ (aside, scratch.getFolder().getChildFile ("last-session.unreadable.orvorack"));
    // exists() follows a link and isSymbolicLink() looks at the link itself, so both must be false
    // for the name to be free.
    EXPECT_FALSE (autosave.exists() || autosave.isSymbolicLink());
    EXPECT_EQ (aside.getLinkedTarget(), juce::File ("/dev/zero"));
}

// The shape on which the framework's single-line writer fails, at any depth; whitespace
// between elements is no text node, and neither is a comment.
TEST (SafeXml, AnElementAfterTextIsFoundAtAnyDepth)
{
    struct Case { const char* text; bool found; };
    // What counts is text followed by an element under the same parent. "<A>text<B/></A>" has
    // that; "<A><B/>text</A>" has the order reversed, and in "<A><B>text</B><C/></A>" the text
    // belongs to B while C follows B, not the text.
    const Case cases[] {
        { "<A><B/><C/></A>", false },
        { "<A>text</A>", false },
        { "<A><B/>text</A>", false },
        { "<A>\n  <B/>\n  <C/>\n</A>", false },
        { "<A><!-- note --><B/></A>", false },
        { "<A>text<B/></A>", true },
        { "<A><B><C>text<D/></C></B></A>", true },
        { "<A><B>text</B><C/></A>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto read = orvo::parseXml (c.text);
        // Asserted because the next line dereferences the document; a failure here ends the whole
        // test, not just this case.
        ASSERT_NE (read.xml, nullptr) << read.problem;
        EXPECT_EQ (orvo::hasElementAfterText (*read.xml), c.found);
    }
}
