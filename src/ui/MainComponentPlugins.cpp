// The plug-in catalogue window, the plug-in menu of a slot and the plug-in editor windows.

#include "MainComponent.h"

#include "Palette.h"
#include "WindowStacking.h"

namespace
{
// Lets the user pick a plug-in for a rack slot, loads it and shows its editor. The menu's result
// is an id that pluginMenuChosen turns back into a description, using the same choices the menu
// was built from; a plug-in in the crash history may need a confirmation before loadChosenPlugin
// hands it to the engine. Menus, questions and loads answer later, so their callbacks hold a safe
// pointer to the component and a rack id instead of a rack. Editor windows are owned by
// editorWindows, one for each slot address.
constexpr int ownPluginIdBase = 100000;
// Negative, so it cannot meet the ids from ownPluginIdBase upwards, and not 0, which a popup menu
// returns when it is dismissed.
constexpr int pluginManagerId = -1;

bool isOwnPlugin (const juce::PluginDescription& description)
{
    // The text may stand anywhere in the manufacturer's name and in any mix of capitals, so an
    // addition to the name does not move a plug-in to the other group.
    return description.manufacturerName.containsIgnoreCase ("Orvo");
}

/** The plug-in manager: the framework's list, and below it the plug-ins that have crashed
    the host, with how often and when last. */
class PluginManagerPanel : public juce::Component
{
public:
    // The history is read once, here. A crash entry added while the panel is open appears when the
    // panel is next built.
    PluginManagerPanel (std::unique_ptr<juce::PluginListComponent> pluginList, const orvo::recorder::CrashHistory& history)
        : list (std::move (pluginList))
    {
        addAndMakeVisible (*list);

        juce::StringArray lines;

        for (const auto& entry : history.getEntries())
            lines.add (entry.name + ": " + orvo::recorder::CrashHistory::describe (entry));

        crashes.setText (lines.isEmpty() ? juce::String() : "Crashed the host:\n" + lines.joinIntoString ("\n"),
                         juce::dontSendNotification);
        crashes.setJustificationType (juce::Justification::topLeft);
        // One line is added for the heading and the total is capped. Three entries give 4 lines,
        // ten give 8 instead of 11, and none give 0, which leaves no gap under the list.
        numLines = lines.isEmpty() ? 0 : juce::jmin (lines.size() + 1, maxShownLines);
        addAndMakeVisible (crashes);
    }

    void resized() override
    {
        auto area = getLocalBounds();
        // The crash text takes its strip first and the list gets the rest. Four lines need 4 * 16
        // + 8 = 72 pixels, so a panel 540 high leaves 468 for the list.
        crashes.setBounds (area.removeFromBottom (numLines * lineHeight + (numLines > 0 ? 8 : 0)));
        list->setBounds (area);
    }

private:
    static constexpr int lineHeight = 16, maxShownLines = 8;

    std::unique_ptr<juce::PluginListComponent> list;
    juce::Label crashes;
    int numLines = 0;
};

/** Where the slot entry sits now, for the flight recorder; rack 0 when it is in no rack. */
orvo::recorder::Where placeOf (const RackEngine& engine, const RackEngine::Slot& slot, orvo::recorder::Call call)
{
    // The slot is found by its address, since the caller has only a reference to it and not its
    // position. The plug-in and the call are reported even when no rack holds it.
    for (auto* rack : engine.getRacks())
        for (int i = 0; i < RackEngine::numSlots; ++i)
            if (rack->slots[(size_t) i].get() == &slot)
                return { rack->id, i, slot.recorderPlugin, call };

    return { 0, 0, slot.recorderPlugin, call };
}
} // namespace

//==============================================================================
void MainComponent::showPluginManager()
{
    // One manager window at a time: a second request raises the one that is open.
    if (pluginManagerWindow != nullptr)
    {
        pluginManagerWindow->toFront (true);
        return;
    }

    // The file beside the settings is where the scanner notes the plug-in it is trying, so that
    // one which brings the host down can be passed over in the next scan. The last argument lets
    // plug-ins in that need asynchronous creation.
    auto list = std::make_unique<juce::PluginListComponent> (show.getFormatManager(), show.getKnownPluginList(),
                                                             show.getSettingsStore().siblingFile ("RecentlyCrashedPluginsList"),
                                                             &show.getSettings(), true);
    // One scanning thread, so plug-ins are tried one after another and away from the message
    // thread.
    list->setNumberOfThreadsForScanning (1);

    auto panel = std::make_unique<PluginManagerPanel> (std::move (list), show.getCrashHistory());
    panel->setSize (760, 540);

    pluginManagerWindow = toolWindows.open (std::move (panel), "Plug-ins", true);
}

juce::String MainComponent::crashNote (const juce::PluginDescription& description) const
{
    // The lookup uses the same identifier string as pluginMenuChosen. An empty result means that
    // the history has no entry.
    const auto* entry = show.getCrashHistory().find (description.createIdentifierString());
    return entry != nullptr ? orvo::recorder::CrashHistory::describe (*entry) : juce::String();
}

//==============================================================================
MainComponent::PluginMenuChoices MainComponent::pluginMenuChoices() const
{
    PluginMenuChoices choices;

    // The order within the two lists matters: menu ids are built from positions in them, so the
    // lists must stay unchanged until the menu has answered.
    for (const auto& description : show.getKnownPluginList().getTypes())
        (isOwnPlugin (description) ? choices.own : choices.others).add (description);

    return choices;
}

juce::PopupMenu MainComponent::buildPluginMenu (const PluginMenuChoices& choices)
{
    juce::PopupMenu menu;

    if (choices.own.isEmpty() && choices.others.isEmpty())
    {
        menu.addItem (pluginManagerId, "No plug-ins yet: scan for plug-ins...");
        return menu;
    }

    if (! choices.own.isEmpty())
    {
        menu.addSectionHeader ("ORVO DESIGN");

        juce::PopupMenu ownMenu;

        // The id carries the position: the third entry gets 100002, and pluginMenuChosen subtracts
        // the base to get back to 2.
        for (int j = 0; j < choices.own.size(); ++j)
            ownMenu.addItem (ownPluginIdBase + j, choices.own[j].name + "  (" + choices.own[j].pluginFormatName + ")");

        menu.addSubMenu ("Orvo Design", ownMenu);
        menu.addSeparator();
    }

    // The framework assigns its own ids to these items, which getIndexChosenByMenu decodes with
    // the same list.
    juce::KnownPluginList::addToMenu (menu, choices.others, juce::KnownPluginList::sortByManufacturer);
    menu.addSeparator();
    menu.addItem (pluginManagerId, "Scan / manage plug-ins...");
    return menu;
}

void MainComponent::showPluginMenu (const RackEngine::Rack& rack, int slotIndex, juce::Component* target)
{
    auto choices = pluginMenuChoices();
    auto menu = buildPluginMenu (choices);

    // The choices travel with the callback, so a scan that ends while the menu is open cannot
    // shift the positions behind the ids. The rack goes by id because it may be removed in the
    // meantime.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                        [safeThis = juce::Component::SafePointer<MainComponent> (this),
                         choices = std::move (choices), rackId = rack.id, slotIndex] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->pluginMenuChosen (result, choices, rackId, slotIndex);
                        });
}

void MainComponent::pluginMenuChosen (int result, const PluginMenuChoices& choices, int rackId, int slotIndex)
{
    if (result == 0)
        return;

    if (result == pluginManagerId)
    {
        showPluginManager();
        return;
    }

    const juce::PluginDescription* chosen = nullptr;

    // The own range is tested first. 100002 gives 2, which counts if there are at least three own
    // plug-ins; anything outside the range is left to the framework's lookup, which returns a
    // negative index for an unknown id.
    if (juce::isPositiveAndBelow (result - ownPluginIdBase, choices.own.size()))
        chosen = &choices.own.getReference (result - ownPluginIdBase);
    else if (const auto index = juce::KnownPluginList::getIndexChosenByMenu (choices.others, result); index >= 0)
        chosen = &choices.others.getReference (index);

    // A rack that has gone ends the matter here, before the user is asked about a plug-in that has
    // no place to go.
    if (chosen == nullptr || engine.findRack (rackId) == nullptr)
        return;

    const auto identifier = chosen->createIdentifierString();

    if (! show.getCrashHistory().shouldAsk (identifier))
    {
        loadChosenPlugin (*chosen, rackId, slotIndex);
        return;
    }

    // The description is copied into the callback, because chosen points into choices, which do
    // not outlive the menu's callback. Load answers 1 and Cancel 0.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Load " + chosen->name + "?")
                                      .withMessage ("\"" + chosen->name + "\" " + crashNote (*chosen) + ".\nLoad it anyway?")
                                      .withButton ("Load")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safeThis = juce::Component::SafePointer<MainComponent> (this), description = *chosen,
                                   identifier, rackId, slotIndex] (int answer)
                                  {
                                      if (safeThis == nullptr || answer != 1)
                                          return;

                                      // The answer is marked and saved before the load starts, so
                                      // a plug-in that crashes the host while loading does not
                                      // prevent that step.
                                      safeThis->show.getCrashHistory().markAsked (identifier);
                                      safeThis->show.saveCrashHistory();
                                      safeThis->loadChosenPlugin (description, rackId, slotIndex);
                                  });
}

void MainComponent::loadChosenPlugin (const juce::PluginDescription& chosen, int rackId, int slotIndex)
{
    // Looked up again, since the rack may have been removed while the question was open.
    auto* rack = engine.findRack (rackId);

    if (rack == nullptr)
        return;

    // The name is copied for the callback, which may run after the description is gone. A failure
    // shows the engine's error text, and chainChanged follows in both cases without waiting for
    // that box to be closed.
    engine.loadPlugin (*rack, slotIndex, chosen,
                       [safeThis = juce::Component::SafePointer<MainComponent> (this), name = chosen.name] (bool loaded, const juce::String& error)
                       {
                           if (safeThis == nullptr)
                               return;

                           if (! loaded)
                               juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                                                 .withTitle ("Could not load " + name)
                                                                 .withMessage (error)
                                                                 .withButton ("OK"),
                                                             nullptr);

                           safeThis->show.chainChanged();
                       });
}

//==============================================================================
void MainComponent::openEditor (RackEngine::Slot& slot, const juce::String& rackName)
{
    if (auto existing = editorWindows.find (&slot); existing != editorWindows.end())
    {
        existing->second->toFront (true);
        return;
    }

    auto window = std::make_unique<PluginWindow> (rackName + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  "))
                                                      + slot.description.name,
                                                  orvo::colours::window, juce::DocumentWindow::closeButton);
    // The slot's address serves only as a key in editorWindows and is not dereferenced on the way
    // to closeEditor, so it may outlive the slot.
    window->onClose = [safeThis = juce::Component::SafePointer<MainComponent> (this), slotPtr = &slot,
                       safeWindow = juce::Component::SafePointer<PluginWindow> (window.get())]
    {
        // Deferred, so that the window is never deleted from inside its own button callback.
        // A window deleted meanwhile is not mistaken for a new one that took its address.
        juce::MessageManager::callAsync ([safeThis, slotPtr, safeWindow]
        {
            if (safeThis != nullptr && safeWindow != nullptr)
                safeThis->closeEditor (slotPtr, safeWindow.getComponent());
        });
    };
    window->setUsingNativeTitleBar (true);
    window->setLookAndFeel (&frameworkLook);

    const auto place = placeOf (engine, slot, orvo::recorder::Call::editorCreate);
    window->showsEditorOf (place);
    juce::AudioProcessorEditor* editor = nullptr;

    {
        // The braces limit the scope to the plug-in's own code: it ends before the generic editor
        // is made or the window is touched.
        const orvo::recorder::CallScope call (place.rackId, place.slotIndex, place.plugin, place.call);
        editor = slot.instance->createEditorIfNeeded();
    }

    // A plug-in without an editor of its own returns null and gets the framework's plain list of
    // parameters.
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (*slot.instance);

    // The window takes ownership of the editor and fits itself to its size, which is why the
    // centring below can use the window's own measures.
    window->setContentOwned (editor, true);
    window->setResizable (editor->isResizable(), false);
    window->centreWithSize (window->getWidth(), window->getHeight());
    orvo::keepAboveOwner (*window, *this);   // a click on the main window never hides it
    window->setVisible (true);

    // The map now owns the window and, through it, the editor. The entry must be erased before the
    // slot's instance is destroyed, because an editor may not outlive its processor.
    editorWindows[&slot] = std::move (window);
}

// Erasing the entry deletes the window together with its editor. A request that matches no entry
// does nothing, so a repeated close is harmless.
void MainComponent::closeEditor (RackEngine::Slot* slot, PluginWindow* window)
{
    // The slot may have gone, and a new one taken its address, since the close was asked for.
    if (auto entry = editorWindows.find (slot); entry != editorWindows.end() && entry->second.get() == window)
        editorWindows.erase (entry);
}
