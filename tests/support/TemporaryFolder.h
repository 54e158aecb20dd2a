#pragma once

// A folder of a test's own in the system's temporary folder.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvo::test
{

/** A folder that exists for the lifetime of this object: made afresh under a unique name
    beginning with the prefix (never one that existed before), and removed with all it holds
    when the object goes. */
class TemporaryFolder
{
public:
    /** Throws std::runtime_error when the folder cannot be made. */
    explicit TemporaryFolder (const juce::String& prefix)
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary folder: " + std::string (strerror (errno)));

        folder = juce::File (pattern);
    }

    ~TemporaryFolder()
    {
        folder.deleteRecursively (false);
    }

    const juce::File& getFolder() const noexcept    { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

} // namespace orvo::test
