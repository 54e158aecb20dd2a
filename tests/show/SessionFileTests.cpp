// Writing session files: through symbolic links, keeping the file's mode, and clearing away
// the temporary files of writes that were cut short, only those of the same file and old enough.

#include "show/SessionFile.h"
#include "support/SessionFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvo::test;

namespace
{
juce::ValueTree showOf (const juce::String& rackName)
{
    return sessionOf ({ rackTree (1, rackName) });
}

juce::String rackNameIn (const juce::File& file)
{
    // A tree without that child gives an empty string here, so a show that was not written fails
    // the comparison with "New" instead of crashing.
    return orvo::session::readFile (file).session.getChild (0).getProperty ("name").toString();
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
// with st_mode 0100640 gives 0640. A failed stat gives -1, which equals no mode.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
} // namespace

TEST (SessionFileWrite, ASymbolicLinkStaysALinkAndItsTargetGetsTheNewShow)
{
    const TemporaryFolder folder ("orvorack-session-file");
    // The target lies in a subfolder and has another name than the link, so the two paths cannot
    // be mixed up unnoticed.
    const auto target = folder.getFolder().getChildFile ("shows/Live.orvorack");
    const auto link = folder.getFolder().getChildFile ("Tonight.orvorack");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (writeSession (showOf ("Old"), target));
    ASSERT_TRUE (target.createSymbolicLink (link, false));

    EXPECT_EQ (orvo::session::writeFile (showOf ("New"), link), juce::String());

    EXPECT_TRUE (link.isSymbolicLink()) << "the link was replaced by a file";
    // Reading the target directly matters: if a plain file had taken the link's place, reading the
    // link would still give "New" while the target kept "Old".
    EXPECT_EQ (rackNameIn (target), "New");
    EXPECT_EQ (rackNameIn (link), "New");
    EXPECT_TRUE (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*_temp*").isEmpty());
}

TEST (SessionFileWrite, ALinkToSomethingElseThanAFileIsReplaced)
{
    const TemporaryFolder folder ("orvorack-session-file");
    const auto link = folder.getFolder().getChildFile ("Live.orvorack");

    // A device, a folder and a path where nothing exists: in each case the link itself has to
    // become a regular session file.
    for (const juce::File target : { juce::File ("/dev/null"), folder.getFolder(), folder.getFolder().getChildFile ("gone") })
    {
        // From the second round on, a regular file left by the previous write stands here and has
        // to make way for the next link.
        link.deleteFile();
        ASSERT_TRUE (target.createSymbolicLink (link, true));

        EXPECT_EQ (orvo::session::writeFile (showOf ("New"), link), juce::String()) << target.getFullPathName();
        EXPECT_FALSE (link.isSymbolicLink());
        EXPECT_EQ (rackNameIn (link), "New");
    }

    EXPECT_TRUE (juce::File ("/dev/null").exists());
}

TEST (SessionFileWrite, TheFileKeepsItsMode)
{
    const TemporaryFolder folder ("orvorack-session-file");
    const auto file = folder.getFolder().getChildFile ("Live.orvorack");

    for (const int mode : { 0600, 0640, 0664 })
    {
        ASSERT_TRUE (writeSession (showOf ("Old"), file));
        // chmod sets the bits exactly, whereas the mode of a newly created file is narrowed by the
        // process's umask.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        EXPECT_EQ (orvo::session::writeFile (showOf ("New"), file), juce::String());
        EXPECT_EQ (modeOf (file), mode);
        EXPECT_EQ (rackNameIn (file), "New");
    }
}

// A SAVE killed midway leaves "<name>_temp<hex>.orvorack"; the next save removes those of its
// own file that nobody has written to for a while, and nothing else.
TEST (SessionFileWrite, StaleTemporariesOfTheSameFileAreRemovedAtTheNextSave)
{
    const TemporaryFolder folder ("orvorack-session-file");
    const auto file = folder.getFolder().getChildFile ("Live.orvorack");
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    struct Leftover
    {
        const char* name;
        bool stale;
        bool removed;
    };

    // The removed names span one to eight hex digits; each name that stays breaks one condition,
    // such as age, digits, base name or extension.
    const Leftover leftovers[] {
        { "Live_temp1a2b3c4d.orvorack", true, true },
        { "Live_tempf.orvorack", true, true },
        { "Live_temp5e6f.orvorack", false, false },          // another host may be writing it now
        { "Live_tempNotHex.orvorack", true, false },
        { "Live_temp123456789.orvorack", true, false },      // more digits than a temporary file has
        { "Other_temp1a2b.orvorack", true, false },
        { "Live_temp1a2b.settings", true, false },
        { "Live.crashed.orvorack", true, false },
    };

    for (const auto& leftover : leftovers)
    {
        const auto path = folder.getFolder().getChildFile (leftover.name);
        ASSERT_TRUE (path.replaceWithText ("<ORVORACK version=\"1\"><RACK id=\"1\""));

        // The time is set after the text is written, because writing would make the file recent
        // again.
        if (leftover.stale)
            ASSERT_TRUE (path.setLastModificationTime (old));
    }

    EXPECT_EQ (orvo::session::writeFile (showOf ("New"), file), juce::String());

    // Exactly one of the two may hold: "Live_tempf.orvorack" has removed true, so exists() must be
    // false.
    for (const auto& leftover : leftovers)
        EXPECT_NE (folder.getFolder().getChildFile (leftover.name).exists(), leftover.removed) << leftover.name;
}
