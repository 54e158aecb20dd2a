/*
 * Turns what a crash left behind into a question for the user and sets files aside next to the
 * autosave; the crashed copy has to be made first, since its result goes into the question's text.
 */
#include "CrashRecovery.h"

#include "SafeXml.h"

#include <iostream>

namespace orvo
{
RecoveryOffer offerRecovery (const std::optional<recorder::Culprit>& culprit, const juce::File& crashedCopy,
                             const juce::File& autosave)
{
    RecoveryOffer offer;
    offer.title = "Orvo Rack did not quit normally";
    offer.culprit = culprit;
    offer.question = "A plug-in probably crashed last time.\nReload the last session?";

    if (culprit.has_value())
        offer.question << "\n\n" << recorder::describe (*culprit);

    // An empty file is how keepCrashedCopy reports failure.
    if (crashedCopy == juce::File())
        offer.question << "\n\nNo copy of it could be kept next to " << autosave.getFullPathName() << ".";
    else
        offer.question << "\n\nA copy of it is kept in " << crashedCopy.getFullPathName();

    // Pushed first because the vector's order is the order shown; without a culprit, three choices
    // remain and "Reload" leads.
    if (culprit.has_value())
        offer.choices.push_back ({ "Reload with \"" + culprit->pluginName + "\" bypassed", RecoveryAnswer::reloadWithoutCulprit });

    offer.choices.push_back ({ "Reload", RecoveryAnswer::reload });
    offer.choices.push_back ({ "Reload with all plug-ins bypassed", RecoveryAnswer::reloadBypassed });
    offer.choices.push_back ({ "Start empty", RecoveryAnswer::startEmpty });
    return offer;
}

juce::File keepCrashedCopy (const juce::File& autosave)
{
    const auto copy = labelledSibling (autosave, "crashed");

    // Must come before the copy below, which would replace the earlier crashed file.
    if (copy.existsAsFile())
        copy.moveFileTo (labelledSibling (autosave, "crashed.1"));

    return autosave.copyFileTo (copy) ? copy : juce::File();
}

void setAsideUnreadableAutosave (const juce::File& autosave, const juce::String& problem)
{
    // Empty when the rename failed; the message is still printed, only without the sentence naming
    // the new place.
    const auto aside = keepAside (autosave, "unreadable");

    std::cerr << "Orvo Rack: the last session " << autosave.getFullPathName() << " cannot be restored: " << problem
              << (aside != juce::File() ? " It was kept as " + aside.getFullPathName() + "." : juce::String())
              << std::endl;
}
} // namespace orvo
