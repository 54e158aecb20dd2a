// Placement of the header, the scene panel and the rack views, and the click on the
// status screen.

#include "MainComponent.h"

#include "engine/MicPermission.h"

void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    audioButton.setBounds (238, 16, 108, 28);
    pluginsButton.setBounds (351, 16, 84, 28);
    oscButton.setBounds (440, 16, 50, 28);
    newButton.setBounds (505, 16, 56, 28);
    openButton.setBounds (566, 16, 56, 28);
    saveButton.setBounds (627, 16, 56, 28);
    saveAsButton.setBounds (688, 16, 72, 28);
    designButton.setBounds (775, 16, 72, 28);
    statusArea = { 862, 14, juce::jmax (200, w - 1162), 30 };
    multicoreButton.setBounds (w - 274, 16, 120, 28);
    muteAllButton.setBounds (w - 148, 16, 122, 28);

    tcSourceBox.setBounds (w - 270, h - 46, 146, 26);
    chaseButton.setBounds (w - 120, h - 46, 92, 26);
    tcArea = { w - 270, h - 110, 242, 58 };
    midiPcButton.setBounds (w - 270, h - 166, 242, 24);
    prevButton.setBounds (w - 270, h - 206, 119, 34);
    nextButton.setBounds (w - 147, h - 206, 119, 34);
    storeButton.setBounds (w - 270, h - 278, 79, 28);
    updateButton.setBounds (w - 189, h - 278, 79, 28);
    deleteButton.setBounds (w - 108, h - 278, 79, 28);
    renameButton.setBounds (w - 270, h - 246, 79, 28);
    setTcButton.setBounds (w - 189, h - 246, 79, 28);
    clearTcButton.setBounds (w - 108, h - 246, 79, 28);
    sceneList.setBounds (w - 274, 106, 248, h - 396);
    viewport.setBounds (16, 68, w - 308, h - 76);

    const auto scrollBar = viewport.getScrollBarThickness();

    if (consoleShown())
    {
        stripList->viewHeight = juce::jmax (560, viewport.getHeight() - scrollBar - 2);
        stripList->resized();
    }
    else
    {
        rackList.setBounds (rackList.getX(), rackList.getY(),
                            viewport.getWidth() - scrollBar - 2, juce::jmax (100, rackList.getHeight()));
        rackList.resized();
    }
}

void MainComponent::mouseDown (const juce::MouseEvent& event)
{
    if (micBlocked && statusArea.contains (event.getPosition()))
        orvo::permission::openPrivacySettings();
}
