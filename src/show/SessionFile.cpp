#include "SessionFile.h"

#include "SafeXml.h"
#include "engine/SessionReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::session
{
namespace
{
/** Text between the elements is damage (the host writes none, and a value tree has no place
    for it): it is left out, as the framework's value tree would leave it after asserting. */
void dropStrayText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        dropStrayText (*child);
}

/** "<name>_temp" followed by the one to eight hex digits juce::TemporaryFile gives it. */
bool isTemporaryOf (const juce::File& candidate, const juce::File& file)
{
    const auto prefix = file.getFileNameWithoutExtension() + "_temp";
    const auto name = candidate.getFileName();

    if (! name.startsWith (prefix) || ! name.endsWith (file.getFileExtension()))
        return false;

    const auto digits = name.substring (prefix.length(), name.length() - file.getFileExtension().length());
    return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Gives the new file the permissions of the one it replaces. */
void keepMode (const juce::File& target, const juce::File& replacement)
{
    struct stat info {};

    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0)
        ::chmod (replacement.getFullPathName().toRawUTF8(), info.st_mode & 07777);
}

/** Syncs the folder, so that the rename itself survives a power cut. */
void syncFolder (const juce::File& folder)
{
    if (const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY); fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

FileRead readFile (const juce::File& file)
{
    const auto read = readXmlFile (file, maxSessionFileBytes);

    if (read.xml == nullptr)
        return { {}, read.problem };

    if (! read.xml->hasTagName (rootType))
        return { {}, "It is not an Orvo Rack session." };

    dropStrayText (*read.xml);
    auto session = juce::ValueTree::fromXml (*read.xml);

    if (const auto racks = racksOf (session).size(); racks > maxSessionRacks)
        return { {}, "It holds " + juce::String (racks) + " racks; Orvo Rack opens sessions of up to "
                         + juce::String (maxSessionRacks) + " racks." };

    const auto newer = versionOf (session) > currentVersion;
    return { std::move (session), {}, newer };
}

juce::File writeTarget (const juce::File& file)
{
    // A bounded number of links: a loop of links ends somewhere too.
    auto target = file;

    for (int i = 0; i < 40 && target.isSymbolicLink(); ++i)
        target = target.getLinkedTarget();

    // Only a show's file is written through: a link to a device, a folder or nothing is
    // replaced, as any other file that is not a session is.
    return target.existsAsFile() && ! target.isSymbolicLink() && isRegularFile (target) ? target : file;
}

void removeCutWrites (const juce::File& file, juce::RelativeTime minimumAge)
{
    const auto pattern = file.getFileNameWithoutExtension() + "_temp*" + file.getFileExtension();
    const auto now = juce::Time::getCurrentTime();

    for (auto& leftover : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        if (isTemporaryOf (leftover, file) && ! leftover.isSymbolicLink()
            && now - leftover.getLastModificationTime() >= minimumAge)
            leftover.deleteFile();
}

juce::String writeFile (const juce::ValueTree& session, const juce::File& file)
{
    const auto xml = session.createXml();

    if (xml == nullptr)
        return "There is no session to write.";

    juce::MemoryOutputStream text;
    xml->writeTo (text);

    const auto target = writeTarget (file);
    removeCutWrites (target, cutWriteAge);
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return out.getStatus().getErrorMessage();

        out.write (text.getData(), text.getDataSize());
        out.flush();    // which syncs the file to the disk

        if (out.getStatus().failed())
            return out.getStatus().getErrorMessage();
    }

    // A short write (a full disk, a file size limit) is not always reported as an error.
    if (temporary.getFile().getSize() != (juce::int64) text.getDataSize())
        return "Only part of the session could be written: the disk may be full.";

    keepMode (target, temporary.getFile());

    if (! temporary.overwriteTargetFileWithTemporary())
        return "The file could not be replaced.";

    syncFolder (target.getParentDirectory());
    return {};
}
} // namespace orvo::session
