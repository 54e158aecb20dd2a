#pragma once

#include "recorder/Culprit.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

/** What the host offers after a crash, decided from the autosave, the crash's culprit and
    the files kept beside the autosave; the window only asks the question and hands the
    answer back. Message thread. */
namespace orvo
{
/** The answers to the crash question; the numbers are the dialog's results. */
enum class RecoveryAnswer
{
    startEmpty = 0,
    reload = 1,
    reloadBypassed = 2,
    reloadWithoutCulprit = 3
};

/** The crash question: its text and its choices in the order they are shown. */
struct RecoveryOffer
{
    struct Choice
    {
        juce::String label;
        RecoveryAnswer answer;
    };

    juce::String title, question;
    std::vector<Choice> choices;
    std::optional<recorder::Culprit> culprit;   // what the flight recorder blames, if it is in the session
};

/** The question for the crashed session: it names the culprit, and where the crashed copy
    is kept (or that none could be kept). "Reload with "<culprit>" bypassed" comes first when
    the culprit is known; "Reload", "Reload with all plug-ins bypassed", "Start empty" follow. */
RecoveryOffer offerRecovery (const std::optional<recorder::Culprit>&, const juce::File& crashedCopy,
                             const juce::File& autosave);

/** Copies the autosave that the crash question offers to "last-session.crashed.orvorack",
    moving an earlier copy to "last-session.crashed.1.orvorack": whatever the user answers,
    and whatever is autosaved later, the crashed show and the one before stay on disk.
    Returns the copy, or an empty file when it could not be written. */
juce::File keepCrashedCopy (const juce::File& autosave);

/** Moves an autosave that cannot be restored out of the way of the next autosave, so that
    what it holds is not replaced, and says so on the error stream. */
void setAsideUnreadableAutosave (const juce::File& autosave, const juce::String& problem);
} // namespace orvo
