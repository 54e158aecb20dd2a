#include "MainComponent.h"

#include "Layout.h"
#include "Palette.h"
#include "show/RefreshRate.h"
#include "engine/MicPermission.h"
#include "show/SettingsKeys.h"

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
    formatManager.addDefaultFormats();
    installPluginScanner();

    loadPluginList();
    knownPluginList.addChangeListener (this);

    engine.onChainChanged = [this] { chainChanged(); };
    engine.onSlotRemoved = [this] (RackEngine::Slot* slot) { slotRemoved (*slot); };
    engine.onSceneRecalled = [this] (int index) { sceneRecalled (index); };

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
    endSession();

    // A menu still open at a quit would go on drawing with the look that goes with us.
    juce::PopupMenu::dismissAllActiveMenus();

    deviceManager.removeMidiInputDeviceCallback ({}, &engine);
    deviceManager.removeAudioCallback (&engine);

    if (endsWithTheProcess)
        AudioDeviceKeeper::keepUntilExit (std::move (ownedDeviceManager));
    else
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

void MainComponent::endWithTheProcess() noexcept
{
    endsWithTheProcess = true;
    jackMidi.endWithTheProcess();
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

    stripList = std::make_unique<StripList> (*this);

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
    chaseButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::green);
    chaseButton.setToggleState (orvo::setting::tcChase.readFrom (settings()), juce::dontSendNotification);
    chaseButton.onClick = [this]
    {
        orvo::setting::tcChase.writeTo (settings(), chaseButton.getToggleState());
        lastChased = orvo::TimecodeChase::unsettled;   // the next running tick recalls the scene reached, unless it is current
    };
    addAndMakeVisible (chaseButton);

    tcSourceBox.onChange = [this]
    {
        const auto id = tcSourceBox.getSelectedId();
        applyTimecodeSource (id);
        orvo::setting::tcSource.writeTo (settings(), id);
    };
    addAndMakeVisible (tcSourceBox);

    applyTimecodeSource (orvo::setting::tcSource.readFrom (settings()));
    refreshTcSources();
}

void MainComponent::applyTimecodeSource (int sourceSetting)
{
    auto& reader = engine.getTimecodeReader();
    reader.source = sourceSetting >= 10 ? orvo::timecode::Reader::sourceLtc
                  : sourceSetting == 2  ? orvo::timecode::Reader::sourceMtc
                                        : orvo::timecode::Reader::sourceOff;
    reader.ltcChannel = sourceSetting >= 10 ? sourceSetting - 10 : 0;
}

void MainComponent::refreshTcSources()
{
    const auto saved = orvo::setting::tcSource.readFrom (settings());

    tcSourceBox.clear (juce::dontSendNotification);
    tcSourceBox.addItem ("TC OFF", 1);
    tcSourceBox.addItem ("MTC (MIDI in)", 2);

    for (int i = 0; i < engine.getNumInputs(); ++i)
        tcSourceBox.addItem ("LTC  In " + juce::String (i + 1), i + 10);

    tcSourceBox.setSelectedId (tcSourceBox.indexOfItemId (saved) >= 0 ? saved : 1, juce::dontSendNotification);
}

void MainComponent::readSettings()
{
    if (const auto crashed = xmlSetting (orvo::setting::crashedPlugins))
        crashHistory.restoreFrom (*crashed);

    audioButton.onClick = [this] { showAudioSettings(); };
    pluginsButton.onClick = [this] { showPluginManager(); };

    muteAllButton.setColour (juce::ToggleButton::tickColourId, orvo::colours::red);
    muteAllButton.onClick = [this] { setMuteAll (muteAllButton.getToggleState()); };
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

void MainComponent::setMuteAll (bool shouldMute)
{
    engine.setMuteAll (shouldMute);
    muteAllButton.setToggleState (shouldMute, juce::dontSendNotification);
    repaint();   // the mute tint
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
        shown.addArray (stripList->columns);
    else
        shown.addArray (rackList.rows);

    return shown;
}

void MainComponent::rebuildRackViews()
{
    // Only the shown view holds rows or columns: a hidden one would keep pointing at racks
    // that a later removal, NEW or OPEN destroys.
    if (consoleShown())
    {
        rackList.clearRows();
        stripList->rebuild();
    }
    else
    {
        if (stripList != nullptr)
            stripList->clearColumns();

        rackList.rebuild();
    }

    sceneList.updateContent();
    resized();
}

void MainComponent::chainChanged()
{
    listenToPlugins();
    repaintRackViews();
    autosaveCounters.changed();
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
