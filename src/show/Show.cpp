/*
 * Builds the show's parts into a running whole and carries events between them. Construction loads
 * the saved state, then sets the hooks of the engine and the session, and only then opens the
 * audio device. From there, changes come in through those hooks, the change broadcasters and the
 * control listener, and leave as settings writes, autosave requests and calls to the show's
 * listeners. Shutdown runs the other way: the session ends first, then the audio stops, then the
 * hooks are cleared and the engine's racks go.
 */
#include "Show.h"

#include "SafeXml.h"
#include "SettingsKeys.h"
#include "TimecodeSource.h"
#include "scan/OutOfProcessScanner.h"

#include <iostream>
#include <utility>

namespace
{
constexpr juce::uint32 sessionNoticeMs = 10000;        // a failing autosave says it again at every attempt
constexpr juce::uint32 skippedPluginNoticeMs = 8000;
constexpr juce::uint32 pluginCheckNoticeMs = 60000;    // until the check's outcome replaces it

/** The saved list with at most maxPluginListEntries types and as many excluded files, in
    their order; counts what is left out. */
std::unique_ptr<juce::XmlElement> firstEntriesOf (const juce::XmlElement& list, int& leftOut)
{
    // Keeps the root's tag name, because recreateFromXml reads entries only under the root it
    // expects.
    auto kept = std::make_unique<juce::XmlElement> (list.getTagName());
    int types = 0, excluded = 0;
    leftOut = 0;

    for (auto* entry : list.getChildIterator())
    {
        // The reference picks which counter this entry uses, so the two limits are independent. A
        // list with 3 plug-ins more than the limit and 2 excluded files loses 3 plug-ins, keeps
        // both excluded files and sets leftOut to 3.
        auto& count = entry->hasTagName ("BLACKLISTED") ? excluded : types;

        if (count < orvo::maxPluginListEntries)
        {
            ++count;
            // addChildElement takes ownership, and the entry still belongs to the source list, so
            // a copy is added.
            kept->addChildElement (new juce::XmlElement (*entry));
        }
        else
        {
            ++leftOut;
        }
    }

    return kept;
}
} // namespace

namespace orvo
{
Show::Show()
{
    formatManager.addDefaultFormats();
    installPluginScanner();
    loadPluginList();
    knownPluginList.addChangeListener (this);

    if (const auto crashed = settings.xmlValue (setting::crashedPlugins))
        crashHistory.restoreFrom (*crashed);

    // The hooks are in place before openAudioDevice lets a device call the engine.
    wireEngine();
    wireSession();
    controls.addListener (this);
    openAudioDevice();
    applySavedSwitches();
}

Show::~Show()
{
    end();

    controls.removeListener (this);
    // With the hooks cleared, clearSession reaches neither pluginRemoved nor chainChanged, so no
    // listener is called and no autosave is armed during destruction. Plug-ins may then still hold
    // pluginChanges as their listener, which is why that member is declared before the engine and
    // destroyed after it.
    engine.onPluginsNotListed = nullptr;
    engine.onSlotRemoved = nullptr;
    engine.onChainChanged = nullptr;
    engine.clearSession();

    knownPluginList.removeChangeListener (this);
    deviceManager.removeChangeListener (this);
}

void Show::addListener (Listener* listener)       { listeners.add (listener); }
void Show::removeListener (Listener* listener)    { listeners.remove (listener); }

// Notices are not queued: one posted while no listener is attached is lost.
void Show::post (const juce::String& notice, juce::uint32 lifetimeMs)
{
    listeners.call ([&] (Listener& l) { l.noticePosted (notice, lifetimeMs); });
}

//==============================================================================
void Show::installPluginScanner()
{
    // The scanner calls this on its scanning thread with its lock held: only post.
    auto onSkipped = [weakThis = juce::WeakReference<Show> (this)] (const juce::String& fileOrIdentifier, bool noResponse)
    {
        juce::MessageManager::callAsync ([weakThis, notice = scan::skipNotice (fileOrIdentifier, noResponse)]
        {
            // The queued message can run after the show is gone; the weak reference is then null
            // and the notice is dropped.
            if (auto* show = weakThis.get())
                show->post (notice, skippedPluginNoticeMs);
        });
    };

    knownPluginList.setCustomScanner (std::make_unique<scan::OutOfProcessScanner> (std::move (onSkipped)));
}

void Show::loadPluginList()
{
    const auto saved = settings.xmlValue (setting::pluginList);

    if (saved == nullptr)
        return;

    int leftOut = 0;
    // The shortened copy is a temporary that lives until this statement ends, long enough for the
    // list to read it. leftOut is filled by the same call and read further down.
    knownPluginList.recreateFromXml (*firstEntriesOf (*saved, leftOut));

    // Loading is no change of the list: its change message, delivered now while nobody
    // listens yet, must not write the loaded part back over the setting later.
    knownPluginList.dispatchPendingMessages();

    // The setting keeps its text until the list changes and is saved again.
    if (leftOut > 0)
        std::cerr << "Orvo Rack: the plug-in list in the settings is longer than " << maxPluginListEntries
                  << " plug-ins (or excluded files); " << leftOut
                  << " entries beyond are not loaded. They stay in the settings file until the list is changed." << std::endl;
}

void Show::openAudioDevice()
{
    const auto savedState = settings.xmlValue (setting::audioDevice);
    deviceKeeper.open (savedState.get());

    deviceManager.addAudioCallback (&engine);
    // An empty identifier stands for all enabled MIDI inputs; stopAudio must pass the same one to
    // undo this.
    deviceManager.addMidiInputDeviceCallback ({}, &engine);
    deviceManager.addChangeListener (this);
    jackMidi.setEnabled (setting::jackMidiIn.readFrom (getSettings()));

    // Without a device the racks still need buffers.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        engine.prepare (48000.0, 256);
}

// Sets the engine directly, since the show's own setters would write back each value just read.
// readSettings also hands the settings to the scenes, which store the chase switch there later.
void Show::applySavedSwitches()
{
    scenes.readSettings (getSettings());
    applyTimecodeSource (engine.getTimecodeReader(), setting::tcSource.readFrom (getSettings()));
    engine.setMulticore (setting::multicore.readFrom (getSettings()));
    engine.setProgramChangeRecall (setting::midiPC.readFrom (getSettings()));
}

void Show::wireEngine()
{
    engine.onChainChanged = [this] { chainChanged(); };
    // The slot is dereferenced without a check, so the engine must pass a valid pointer here.
    engine.onSlotRemoved = [this] (RackEngine::Slot* slot) { pluginRemoved (*slot); };
    engine.onPluginsNotListed = [this] (const auto& plugins) { checkMissingPlugins (plugins); };
}

void Show::wireSession()
{
    session.onSessionReplaced = [this]
    {
        scenes.sessionReplaced();
        listeners.call ([] (Listener& l) { l.sessionReplaced(); });
    };
    session.onSessionLoaded = [this] (const juce::StringArray& failures)
    {
        listeners.call ([&] (Listener& l) { l.sessionLoaded (failures); });
    };
    session.onCurrentFileChanged = [this] { listeners.call ([] (Listener& l) { l.currentFileChanged(); }); };
    session.onNotice = [this] (const juce::String& text) { post (text, sessionNoticeMs); };
}

//==============================================================================
void Show::start()
{
    JUCE_ASSERT_MESSAGE_THREAD

    session.start();

    // Read after session.start(), which prepares the offer. An offer without a culprit counts
    // against no plug-in.
    if (const auto& offer = session.pendingRecovery(); offer.has_value() && offer->culprit.has_value())
    {
        // Saved to disk straight away, not after the settings file's usual delay, so the count
        // survives if the host goes down again soon.
        crashHistory.recordCrash (offer->culprit->identifier, offer->culprit->pluginName, juce::Time::getCurrentTime());
        saveCrashHistory();
    }
}

// The flag is set before the work begins, so a second call returns at once, whether it comes from
// the destructor or from within the first.
void Show::end()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (ended, true))
        return;

    session.end();
    stopAudio();
}

// Only notes the choice; stopAudio acts on it, so a call after end() no longer affects the audio
// device.
void Show::endWithTheProcess() noexcept
{
    endsWithTheProcess = true;
    jackMidi.endWithTheProcess();
}

void Show::stopAudio()
{
    // The engine is taken off both callbacks before the device is closed or handed over, so
    // neither calls it afterwards.
    deviceManager.removeMidiInputDeviceCallback ({}, &engine);
    deviceManager.removeAudioCallback (&engine);

    // The move passes on ownership without moving the object itself, so the deviceManager
    // reference stays usable for the destructor, which still removes its change listener through
    // it.
    if (endsWithTheProcess)
        AudioDeviceKeeper::keepUntilExit (std::move (ownedDeviceManager));
    else
        deviceManager.closeAudioDevice();

    // On the error stream at exit, where a soak or a show's log can read it.
    const auto& counts = engine.getCallbackCounts();
    std::cerr << "Orvo Rack: " << counts.late.load() << " of " << counts.callbacks.load()
              << " audio callbacks took longer than their period." << std::endl;
}

void Show::saveCrashHistory()
{
    getSettings().setValue (setting::crashedPlugins, crashHistory.createXml().get());
    getSettings().saveIfNeeded();
}

//==============================================================================
void Show::chainChanged()
{
    listenToPlugins();
    session.changed();
    listeners.call ([] (Listener& l) { l.chainChanged(); });
}

// Of the rack controls only a bypass counts as a chain change here; a gain or mute change passes
// without effect.
void Show::rackControlChanged (int, ShowControls::Control control, int)
{
    if (control == ShowControls::Control::slotBypass)
        chainChanged();
}

void Show::listenToPlugins()
{
    // Every install ends in chainChanged; a plug-in already listened to is not added twice.
    for (auto* rack : engine.getRacks())
        for (auto& slot : rack->slots)
            if (slot != nullptr && slot->instance != nullptr)
                slot->instance->addListener (&pluginChanges);
}

void Show::pluginRemoved (RackEngine::Slot& slot)
{
    // Listeners are told first, while the slot and its plug-in still exist, so they can let go of
    // anything that refers to them.
    listeners.call ([&] (Listener& l) { l.slotRemoved (slot); });

    if (slot.instance != nullptr)
        slot.instance->removeListener (&pluginChanges);
}

void Show::checkMissingPlugins (const juce::Array<juce::PluginDescription>& plugins)
{
    const auto numChecked = missingPluginCheck.check (plugins, [this] (scan::MissingPluginCheck::Outcome outcome)
    {
        post (scan::MissingPluginCheck::outcomeNotice (outcome), skippedPluginNoticeMs);
    });

    // Posted only when a check has begun; otherwise the notice would stand for its full 60 s with
    // no outcome to replace it.
    if (numChecked > 0)
        post (scan::MissingPluginCheck::checkingNotice (numChecked), pluginCheckNoticeMs);
}

void Show::tickAutosave()
{
    // A plug-in's own edits are saved like a chain change, 2 s after the last of them.
    if (pluginChanges.takeChange())
        session.changed();

    // Comes after changed(), so the document already knows of a plug-in edit taken in by this same
    // tick.
    session.tickAutosave();
}

//==============================================================================
void Show::setMulticore (bool on)
{
    engine.setMulticore (on);
    setting::multicore.writeTo (getSettings(), on);
}

void Show::setProgramChangeRecall (bool on)
{
    engine.setProgramChangeRecall (on);
    setting::midiPC.writeTo (getSettings(), on);
}

void Show::setTimecodeSource (int code)
{
    applyTimecodeSource (engine.getTimecodeReader(), code);
    setting::tcSource.writeTo (getSettings(), code);
}

//==============================================================================
void Show::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // One callback serves two broadcasters, told apart by address. The whole current list is
    // stored, so entries left out at loading drop out of the setting here.
    if (source == &knownPluginList)
    {
        if (auto xml = knownPluginList.createXml())
            getSettings().setValue (setting::pluginList, xml.get());
    }
    else if (source == &deviceManager)
    {
        // The keeper hears of the change first, so isRetrying() below reflects it. Saving during a
        // retry would replace the user's chosen device with none. createStateXml may also return
        // null, when no device setup was explicitly chosen, and the setting then stays as it is.
        deviceKeeper.deviceManagerChanged();

        // While the chosen device is being reopened, the device manager's state names none.
        if (auto state = deviceManager.createStateXml(); state != nullptr && ! deviceKeeper.isRetrying())
            getSettings().setValue (setting::audioDevice, state.get());
    }

    getSettings().saveIfNeeded();
}
} // namespace orvo
