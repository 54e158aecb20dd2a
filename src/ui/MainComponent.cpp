#include "MainComponent.h"

#include "Layout.h"
#include "Palette.h"
#include "show/RefreshRate.h"
#include "engine/MicPermission.h"
#include "show/SettingsKeys.h"
#include "show/TimecodeSource.h"

#include <iostream>

namespace
{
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
    configureSettings();
    session = std::make_unique<SessionDocument> (engine, settings());
    formatManager.addDefaultFormats();
    installPluginScanner();

    loadPluginList();
    knownPluginList.addChangeListener (this);

    engine.onChainChanged = [this] { chainChanged(); };
    engine.onSlotRemoved = [this] (RackEngine::Slot* slot) { slotRemoved (*slot); };
    engine.onPluginsNotListed = [this] (const auto& plugins) { checkMissingPlugins (plugins); };
    showControls.addListener (this);
    showScenes.addListener (this);

    openAudioDevice();
    askForMicPermission();
    setUpHeaderButtons();
    setUpSceneControls();
    readSettings();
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
    session->end();
    showScenes.removeListener (this);
    showControls.removeListener (this);

    // A menu still open at a quit would go on drawing with the look that goes with us.
    juce::PopupMenu::dismissAllActiveMenus();

    deviceManager.removeMidiInputDeviceCallback ({}, &engine);
    deviceManager.removeAudioCallback (&engine);
    deviceManager.closeAudioDevice();
    reportLateCallbacks();

    editorWindows.clear();

    viewport.setViewedComponent (nullptr, false);
    stripList.reset();

    engine.onSlotRemoved = nullptr;
    engine.onChainChanged = nullptr;
    engine.clearSession();

    knownPluginList.removeChangeListener (this);
    deviceManager.removeChangeListener (this);

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &rackLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::reportLateCallbacks() const
{
    // On the error stream at exit, where a soak or a show's log can read it.
    const auto& counts = engine.getCallbackCounts();
    std::cerr << "Orvo Rack: " << counts.late.load() << " of " << counts.callbacks.load()
              << " audio callbacks took longer than their period." << std::endl;
}

void MainComponent::openAudioDevice()
{
    const auto savedState = xmlSetting (orvo::setting::audioDevice);
    deviceKeeper.open (savedState.get());

    deviceManager.addAudioCallback (&engine);
    deviceManager.addMidiInputDeviceCallback ({}, &engine);
    deviceManager.addChangeListener (this);
    jackMidi.setEnabled (orvo::setting::jackMidiIn.readFrom (settings()));

    // Without a device the racks still need buffers.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        engine.prepare (48000.0, 256);
}

void MainComponent::askForMicPermission()
{
    const auto wasUndetermined = orvo::permission::currentStatus() == orvo::permission::Status::notDetermined;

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
        deviceManager.closeAudioDevice();
        deviceManager.restartLastAudioDevice();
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
    showScenes.readSettings (settings());
    chaseButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::green);
    chaseButton.setToggleState (showScenes.isChaseOn(), juce::dontSendNotification);
    chaseButton.onClick = [this] { showScenes.setChaseOn (chaseButton.getToggleState()); };
    addAndMakeVisible (chaseButton);

    tcSourceBox.onChange = [this]
    {
        const auto id = tcSourceBox.getSelectedId();
        orvo::applyTimecodeSource (engine.getTimecodeReader(), id);
        orvo::setting::tcSource.writeTo (settings(), id);
    };
    addAndMakeVisible (tcSourceBox);

    orvo::applyTimecodeSource (engine.getTimecodeReader(), orvo::setting::tcSource.readFrom (settings()));
    refreshTcSources();
}

void MainComponent::refreshTcSources()
{
    const auto saved = orvo::setting::tcSource.readFrom (settings());

    tcSourceBox.clear (juce::dontSendNotification);
    tcSourceBox.addItem ("TC OFF", (int) orvo::TimecodeSource::off);
    tcSourceBox.addItem ("MTC (MIDI in)", (int) orvo::TimecodeSource::mtc);

    for (int i = 0; i < engine.getNumInputs(); ++i)
        tcSourceBox.addItem ("LTC  In " + juce::String (i + 1), orvo::ltcSourceCode (i));

    tcSourceBox.setSelectedId (tcSourceBox.indexOfItemId (saved) >= 0 ? saved : (int) orvo::TimecodeSource::off,
                               juce::dontSendNotification);
}

void MainComponent::readSettings()
{
    if (const auto crashed = xmlSetting (orvo::setting::crashedPlugins))
        crashHistory.restoreFrom (*crashed);

    audioButton.onClick = [this] { showAudioSettings(); };
    pluginsButton.onClick = [this] { showPluginManager(); };

    muteAllButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::red);
    muteAllButton.onClick = [this] { showControls.setMuteAll (muteAllButton.getToggleState()); };
    orvo::neverTakeKeyboardFocus (muteAllButton);   // Return pressed later never unmutes the show

    setUpEngineToggle (multicoreButton, orvo::setting::multicore, [this] (bool on) { engine.setMulticore (on); });
    addAndMakeVisible (muteAllButton);
    addAndMakeVisible (multicoreButton);

    sceneList.setRowHeight (orvo::layout::scenePanel::sceneRowHeight);
    sceneList.updateContent();
    sceneList.setOutlineThickness (0);
    addAndMakeVisible (sceneList);

    prevButton.setButtonText (juce::CharPointer_UTF8 ("\xe2\x97\x80  PREV"));
    nextButton.setButtonText (juce::CharPointer_UTF8 ("NEXT  \xe2\x96\xb6"));

    setUpEngineToggle (midiPcButton, orvo::setting::midiPC, [this] (bool on) { engine.setProgramChangeRecall (on); });
    addAndMakeVisible (midiPcButton);

    viewport.setViewedComponent (&rackList, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
}

// The toggle starts from the setting and hands its state to the engine at once and at
// every click, which also stores it.
void MainComponent::setUpEngineToggle (juce::ToggleButton& toggle, const orvo::Setting<bool>& setting,
                                       std::function<void (bool)> applyToEngine)
{
    toggle.setColour (juce::ToggleButton::tickColourId, orvo::colours::accent);
    toggle.setToggleState (setting.readFrom (settings()), juce::dontSendNotification);
    applyToEngine (toggle.getToggleState());

    toggle.onClick = [this, &toggle, &setting, applyToEngine]
    {
        applyToEngine (toggle.getToggleState());
        setting.writeTo (settings(), toggle.getToggleState());
    };
}

void MainComponent::showSavedView()
{
    verticalView = orvo::setting::verticalView.readFrom (settings());
    designButton.setToggleState (verticalView, juce::dontSendNotification);
    setViewedComponentForView();
    rebuildRackViews();
}

//==============================================================================
void MainComponent::showNotice (const juce::String& text, juce::uint32 lifetimeMs)
{
    statusText = text;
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
    listenToPlugins();
    repaintRackViews();
    session->changed();
}

void MainComponent::listenToPlugins()
{
    // Every install ends in chainChanged; a plug-in already listened to is not added twice.
    for (auto* rack : engine.getRacks())
        for (auto& slot : rack->slots)
            if (slot != nullptr && slot->instance != nullptr)
                slot->instance->addListener (&pluginChanges);
}

void MainComponent::slotRemoved (RackEngine::Slot& slot)
{
    editorWindows.erase (&slot);

    if (slot.instance != nullptr)
        slot.instance->removeListener (&pluginChanges);
}

//==============================================================================
void MainComponent::rackControlChanged (int rackId, orvo::ShowControls::Control control, int)
{
    if (control == orvo::ShowControls::Control::slotBypass)
    {
        chainChanged();
        return;
    }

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
    viewport.setViewedComponent (verticalView ? static_cast<juce::Component*> (stripList.get()) : &rackList, false);
    viewport.setScrollBarsShown (! verticalView, verticalView);
}

void MainComponent::showVerticalView (bool vertical)
{
    if (vertical == verticalView || stripList == nullptr)
        return;

    verticalView = vertical;
    designButton.setToggleState (vertical, juce::dontSendNotification);
    orvo::setting::verticalView.writeTo (settings(), vertical);

    viewport.setViewedComponent (nullptr, false);
    setViewedComponentForView();
    rebuildRackViews();   // empties the view left behind
}

//==============================================================================
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPluginList)
    {
        if (auto xml = knownPluginList.createXml())
            settings().setValue (orvo::setting::pluginList, xml.get());

        appProperties.saveIfNeeded();
    }
    else if (source == &deviceManager)
    {
        deviceKeeper.deviceManagerChanged();

        // While the chosen device is being reopened, the device manager's state names none.
        if (auto state = deviceManager.createStateXml(); state != nullptr && ! deviceKeeper.isRetrying())
            settings().setValue (orvo::setting::audioDevice, state.get());

        appProperties.saveIfNeeded();

        for (auto* controls : shownRackControls())
            controls->refreshChannels();

        refreshTcSources();
    }
}
