// Placement of the header, the scene panel and the rack views, and the click on the
// status screen.

#include "Layout.h"
#include "MainComponent.h"

#include "engine/MicPermission.h"

// Turns the window's current size into bounds for the header, the scene panel and the rack
// viewport, using rectangles computed in orvo::layout; some header buttons sit at fixed places,
// the other items move with the width or with both dimensions. The status and timecode rectangles
// belong to no child component, so they are kept as members, and the click handler tests the same
// status rectangle that was set here. The rack list or console is sized last, since its extent
// comes from the viewport's new bounds.
void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    namespace header = orvo::layout::header;
    namespace scenes = orvo::layout::scenePanel;

    audioButton.setBounds (header::audioButton);
    pluginsButton.setBounds (header::pluginsButton);
    oscButton.setBounds (header::oscButton);
    newButton.setBounds (header::newButton);
    openButton.setBounds (header::openButton);
    saveButton.setBounds (header::saveButton);
    saveAsButton.setBounds (header::saveAsButton);
    designButton.setBounds (header::designButton);
    statusArea = header::statusArea (w);
    multicoreButton.setBounds (header::multicoreButton (w));
    muteAllButton.setBounds (header::muteAllButton (w));

    tcSourceBox.setBounds (scenes::timecodeSourceBox (w, h));
    chaseButton.setBounds (scenes::chaseButton (w, h));
    tcArea = scenes::timecodeArea (w, h);
    midiPcButton.setBounds (scenes::midiPcButton (w, h));
    prevButton.setBounds (scenes::prevButton (w, h));
    nextButton.setBounds (scenes::nextButton (w, h));
    storeButton.setBounds (scenes::storeButton (w, h));
    updateButton.setBounds (scenes::updateButton (w, h));
    deleteButton.setBounds (scenes::deleteButton (w, h));
    renameButton.setBounds (scenes::renameButton (w, h));
    setTcButton.setBounds (scenes::setTcButton (w, h));
    clearTcButton.setBounds (scenes::clearTcButton (w, h));
    sceneList.setBounds (scenes::sceneList (w, h));
    viewport.setBounds (orvo::layout::racks::viewport (w, h));

    const auto scrollBar = viewport.getScrollBarThickness();

    if (consoleShown())
    {
        // stripList is dereferenced unchecked, so consoleShown() may be true only while it exists.
        // The height is stored first because the resized() call below must find it.
        stripList->viewHeight = juce::jmax (orvo::layout::stripList::minimumHeight, orvo::layout::racks::listExtent (viewport.getHeight(), scrollBar));
        stripList->resized();
    }
    else
    {
        // Keeping X and Y preserves the scroll offset, which a viewport holds as its content's
        // position. A height of 40 becomes 100, while 700 stays 700.
        rackList.setBounds (rackList.getX(), rackList.getY(),
                            orvo::layout::racks::listExtent (viewport.getWidth(), scrollBar), juce::jmax (100, rackList.getHeight()));
        // Called directly because setBounds() calls resized() only when the size has changed.
        rackList.resized();
    }
}

void MainComponent::mouseDown (const juce::MouseEvent& event)
{
    // The event position and statusArea are both in this component's coordinates, so no conversion
    // is needed.
    if (micBlocked && statusArea.contains (event.getPosition()))
        orvo::permission::openPrivacySettings();
}
