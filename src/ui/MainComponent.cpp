#include "MainComponent.h"

#include "Layout.h"
#include "Palette.h"
#include "show/RefreshRate.h"
#include "engine/MicPermission.h"
#include "show/SettingsKeys.h"
#include "show/TimecodeSource.h"


namespace
{
// Invalidates the direct children by themselves as well, since a child that buffers its image
// redraws it only when its own repaint is called. Grandchildren are not asked separately.
void repaintWithChildren (juce::Component& component)
{
    component.repaint();

    for (auto* child : component.getChildren())
        child->repaint();
}
} // namespace

//==============================================================================
MainComponent::MainComponent()
{
    // The default for the whole process, so that the menus, alerts and tooltips, which are
    // windows of their own, take the look of the window they belong to.
    juce::LookAndFeel::setDefaultLookAndFeel (&rackLookAndFeel);
    show.addListener (this);
    showControls.addListener (this);
    showScenes.addListener (this);
    show.getDeviceManager().addChangeListener (this);

    askForMicPermission();
    setUpHeaderButtons();
    setUpSceneControls();
    setUpSwitches();
    setUpSceneCommands();
    setUpSessionCommands();
    setUpRemoteControl();
    startSession();
    showSavedView();
    sceneList.updateContent();
    updateTitle();

    setSize (orvo::layout::windowWidth, orvo::layout::windowHeight);
    startTimerHz (orvo::refreshRateHz);
}

MainComponent::~MainComponent()
{
    stopTimer();
    show.end();   // the last autosave, and no audio callback from here on
    show.getDeviceManager().removeChangeListener (this);
    showScenes.removeListener (this);
    showControls.removeListener (this);
    show.removeListener (this);

    // A menu still open at a quit would go on drawing with the look that goes with us.
    juce::PopupMenu::dismissAllActiveMenus();

    // The editors and the views go before the show destroys the plug-ins and racks they show.
    editorWindows.clear();

    viewport.setViewedComponent (nullptr, false);
    stripList.reset();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &rackLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void MainComponent::endWithTheProcess() noexcept
{
    show.endWithTheProcess();
}

//==============================================================================
void MainComponent::askForMicPermission()
{
    // Read before the request, because the answer changes the status; it tells a fresh permission
    // from one granted in an earlier run.
    const auto wasUndetermined = orvo::permission::currentStatus() == orvo::permission::Status::notDetermined;

    // The answer may arrive after the window has been closed, hence the safe pointer.
    orvo::permission::requestMic ([safeThis = juce::Component::SafePointer<MainComponent> (this), wasUndetermined] (bool granted)
    {
        if (safeThis != nullptr)
            safeThis->onMicPermissionAnswer (granted, wasUndetermined);
    });
}

void MainComponent::onMicPermissionAnswer (bool granted, bool wasUndetermined)
{
    micBlocked = ! granted;

    // The user has just allowed input: reopen the device so its inputs deliver sound.
    if (granted && wasUndetermined)
    {
        show.getDeviceManager().closeAudioDevice();
        show.getDeviceManager().restartLastAudioDevice();
    }
}

void MainComponent::setUpHeaderButtons()
{
    for (auto* button : { &audioButton, &pluginsButton, &oscButton, &newButton, &openButton, &saveButton,
                          &saveAsButton, &storeButton, &updateButton, &renameButton, &deleteButton,
                          &prevButton, &nextButton, &setTcButton, &clearTcButton })
        addAndMakeVisible (button);

    stripList = std::make_unique<StripList> (static_cast<RackViewHost&> (*this));

    oscButton.setTooltip ("Remote control over OSC: receiving, feedback and the addresses");
    oscButton.onClick = [this] { showOscSettings(); };

    designButton.setTooltip ("Switch between the horizontal view and the vertical (console-style) view");
    designButton.setClickingTogglesState (true);
    designButton.setColour (juce::TextButton::buttonOnColourId, orvo::colours::accent);
    designButton.onClick = [this] { showVerticalView (designButton.getToggleState()); };
    addAndMakeVisible (designButton);

    setTcButton.setTooltip ("Give the selected scene the current incoming timecode");
}

void MainComponent::setUpSceneControls()
{
    // The button shows the show's chase state and sets it; chaseChanged keeps it in line.
    chaseButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::green);
    chaseButton.setToggleState (showScenes.isChaseOn(), juce::dontSendNotification);
    chaseButton.onClick = [this] { showScenes.setChaseOn (chaseButton.getToggleState()); };
    addAndMakeVisible (chaseButton);

    tcSourceBox.onChange = [this] { show.setTimecodeSource (tcSourceBox.getSelectedId()); };
    addAndMakeVisible (tcSourceBox);
    refreshTcSources();
}

void MainComponent::refreshTcSources()
{
    const auto saved = orvo::setting::tcSource.readFrom (show.getSettings());

    tcSourceBox.clear (juce::dontSendNotification);
    tcSourceBox.addItem ("TC OFF", (int) orvo::TimecodeSource::off);
    tcSourceBox.addItem ("MTC (MIDI in)", (int) orvo::TimecodeSource::mtc);

    for (int i = 0; i < engine.getNumInputs(); ++i)
        tcSourceBox.addItem ("LTC  In " + juce::String (i + 1), orvo::ltcSourceCode (i));

    tcSourceBox.setSelectedId (tcSourceBox.indexOfItemId (saved) >= 0 ? saved : (int) orvo::TimecodeSource::off,
                               juce::dontSendNotification);
}

void MainComponent::setUpSwitches()
{
    audioButton.onClick = [this] { showAudioSettings(); };
    pluginsButton.onClick = [this] { showPluginManager(); };

    muteAllButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::red);
    muteAllButton.onClick = [this] { showControls.setMuteAll (muteAllButton.getToggleState()); };
    orvo::neverTakeKeyboardFocus (muteAllButton);   // Return pressed later never unmutes the show

    setUpShowToggle (multicoreButton, orvo::setting::multicore, [this] (bool on) { show.setMulticore (on); });
    addAndMakeVisible (muteAllButton);
    addAndMakeVisible (multicoreButton);

    sceneList.setRowHeight (orvo::layout::scenePanel::sceneRowHeight);
    sceneList.updateContent();
    sceneList.setOutlineThickness (0);
    addAndMakeVisible (sceneList);

    prevButton.setButtonText (juce::CharPointer_UTF8 ("\xe2\x97\x80  PREV"));
    nextButton.setButtonText (juce::CharPointer_UTF8 ("NEXT  \xe2\x96\xb6"));

    setUpShowToggle (midiPcButton, orvo::setting::midiPC, [this] (bool on) { show.setProgramChangeRecall (on); });
    addAndMakeVisible (midiPcButton);

    viewport.setViewedComponent (&rackList, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
}

// The toggle starts from the setting, which the show applied at its start, and hands its
// state to the show at every click, which applies and stores it.
void MainComponent::setUpShowToggle (juce::ToggleButton& toggle, const orvo::Setting<bool>& setting,
                                     std::function<void (bool)> applyToShow)
{
    toggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::accent);
    toggle.setToggleState (setting.readFrom (show.getSettings()), juce::dontSendNotification);
    toggle.onClick = [&toggle, applyToShow] { applyToShow (toggle.getToggleState()); };
}

void MainComponent::showSavedView()
{
    verticalView = orvo::setting::verticalView.readFrom (show.getSettings());
    designButton.setToggleState (verticalView, juce::dontSendNotification);
    setViewedComponentForView();
    rebuildRackViews();
}

//==============================================================================
void MainComponent::showNotice (const juce::String& text, juce::uint32 lifetimeMs)
{
    statusText = text;
    // A later notice replaces the current one at once and brings its own lifetime.
    statusUntil = noticeClockMs() + lifetimeMs;
}

bool MainComponent::consoleShown() const noexcept
{
    return verticalView && stripList != nullptr;
}

juce::Array<RackControls*> MainComponent::shownRackControls() const
{
    juce::Array<RackControls*> shown;

    if (consoleShown())
        shown.addArray (stripList->items);
    else
        shown.addArray (rackList.items);

    return shown;
}

void MainComponent::rebuildRackViews()
{
    // Only the shown view holds rows or columns: a hidden one would keep pointing at racks
    // that a later removal, NEW or OPEN destroys.
    if (consoleShown())
    {
        rackList.clearItems();
        stripList->rebuild();
    }
    else
    {
        if (stripList != nullptr)
            stripList->clearItems();

        rackList.rebuild();
    }

    sceneList.updateContent();
    resized();
}

//==============================================================================
const RackEngine& MainComponent::engineToRead() const
{
    return engine;
}

orvo::ShowControls& MainComponent::controlWritePath()
{
    return showControls;
}

void MainComponent::addRack()
{
    engine.addRack ({});
    rebuildRackViews();
}

void MainComponent::removeRack (int rackId)
{
    if (const auto* rack = engine.findRack (rackId))
    {
        engine.removeRack (engine.getRacks().indexOf (rack));
        rebuildRackViews();
    }
}

void MainComponent::swapSlots (const RackEngine::Rack& rack, int slotIndex, int otherSlotIndex)
{
    engine.swapSlots (rack, slotIndex, otherSlotIndex);
}

void MainComponent::removePlugin (const RackEngine::Rack& rack, int slotIndex)
{
    engine.removePlugin (rack, slotIndex);
}

//==============================================================================
void MainComponent::chainChanged()
{
    repaintRackViews();
}

void MainComponent::slotRemoved (RackEngine::Slot& slot)
{
    editorWindows.erase (&slot);
}

void MainComponent::noticePosted (const juce::String& text, juce::uint32 lifetimeMs)
{
    showNotice (text, lifetimeMs);
}

//==============================================================================
void MainComponent::rackControlChanged (int rackId, orvo::ShowControls::Control control, int)
{
    // A bypass is a change of the chain: the show announces it (chainChanged), which repaints.
    if (control == orvo::ShowControls::Control::slotBypass)
        return;

    for (auto* controls : shownRackControls())
        if (controls->rack.id == rackId)
            controls->controlChanged (control);
}

void MainComponent::muteAllChanged (bool muted)
{
    muteAllButton.setToggleState (muted, juce::dontSendNotification);
    repaint();   // the mute tint
}

// The slots show the bypass states the scene has just set.
void MainComponent::sceneControlsRecalled()
{
    repaintRackViews();
}

void MainComponent::repaintRackViews()
{
    for (auto* controls : shownRackControls())
        repaintWithChildren (*controls);
}

void MainComponent::setViewedComponentForView()
{
    // False leaves ownership of both views with this class, so switching never deletes one. Rows
    // scroll vertically and console columns horizontally.
    viewport.setViewedComponent (verticalView ? static_cast<juce::Component*> (stripList.get()) : &rackList, false);
    viewport.setScrollBarsShown (! verticalView, verticalView);
}

void MainComponent::showVerticalView (bool vertical)
{
    if (vertical == verticalView || stripList == nullptr)
        return;

    verticalView = vertical;
    designButton.setToggleState (vertical, juce::dontSendNotification);
    orvo::setting::verticalView.writeTo (show.getSettings(), vertical);

    viewport.setViewedComponent (nullptr, false);
    setViewedComponentForView();
    rebuildRackViews();   // empties the view left behind
}

//==============================================================================
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The device manager changed: the views offer the channels the device has now.
    for (auto* controls : shownRackControls())
        controls->refreshChannels();

    refreshTcSources();
}
