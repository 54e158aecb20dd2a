/*
 * Binds one reference to each listed private member of a MainComponent, so a test works on the
 * live objects and not on copies. Naming those members compiles only because MainComponent grants
 * this struct access. The helper at the end builds the struct as a temporary; a reference taken
 * from it stays good afterwards, because it refers to the window and not to the temporary. Nothing
 * here owns anything, so the window must outlive every use.
 */
#pragma once

// The tests' one way into the main window's own parts (its buttons, boxes, screens, views
// and clocks), which are private to it; the show's parts are reached through getShow().

#include "ui/MainComponent.h"

namespace orvo::test
{
/** The window's own parts, by reference, as a test clicks, reads or replaces them. */
struct MainComponentAccess
{
    // Each reference is bound once and cannot be reseated, so a copy of this object reaches the
    // same window.
    explicit MainComponentAccess (MainComponent& main)
        : timecodeClockMs (main.timecodeClockMs), noticeClockMs (main.noticeClockMs),
          rackLookAndFeel (main.rackLookAndFeel), metalTexture (main.metalTexture),
          audioButton (main.audioButton), pluginsButton (main.pluginsButton), newButton (main.newButton),
          openButton (main.openButton), saveButton (main.saveButton), saveAsButton (main.saveAsButton),
          muteAllButton (main.muteAllButton), multicoreButton (main.multicoreButton),
          statusLine (main.statusLine), statusArea (main.statusArea), sceneList (main.sceneList),
          storeButton (main.storeButton), updateButton (main.updateButton), renameButton (main.renameButton),
          deleteButton (main.deleteButton), prevButton (main.prevButton), nextButton (main.nextButton),
          setTcButton (main.setTcButton), clearTcButton (main.clearTcButton), oscButton (main.oscButton),
          designButton (main.designButton), midiPcButton (main.midiPcButton), chaseButton (main.chaseButton),
          tcSourceBox (main.tcSourceBox), tcArea (main.tcArea), tcText (main.tcText), tcStatus (main.tcStatus),
          nextText (main.nextText), viewport (main.viewport), rackList (main.rackList), stripList (main.stripList),
          verticalView (main.verticalView), editorWindows (main.editorWindows),
          pluginManagerWindow (main.pluginManagerWindow), statusText (main.statusText),
          micBlocked (main.micBlocked), statusUntil (main.statusUntil)
    {
    }

    // Assigning a function here replaces the window's own, and it stays in place after this object
    // is gone: whatever it captures must live as long as the window may call it.
    std::function<juce::uint32()>& timecodeClockMs;
    std::function<juce::uint32()>& noticeClockMs;
    RackLookAndFeel& rackLookAndFeel;
    juce::Image& metalTexture;
    juce::TextButton& audioButton;
    juce::TextButton& pluginsButton;
    juce::TextButton& newButton;
    juce::TextButton& openButton;
    juce::TextButton& saveButton;
    juce::TextButton& saveAsButton;
    juce::ToggleButton& muteAllButton;
    juce::ToggleButton& multicoreButton;
    juce::String& statusLine;
    juce::Rectangle<int>& statusArea;
    juce::ListBox& sceneList;
    juce::TextButton& storeButton;
    juce::TextButton& updateButton;
    juce::TextButton& renameButton;
    juce::TextButton& deleteButton;
    juce::TextButton& prevButton;
    juce::TextButton& nextButton;
    juce::TextButton& setTcButton;
    juce::TextButton& clearTcButton;
    juce::TextButton& oscButton;
    juce::TextButton& designButton;
    juce::ToggleButton& midiPcButton;
    juce::ToggleButton& chaseButton;
    juce::ComboBox& tcSourceBox;
    juce::Rectangle<int>& tcArea;
    juce::String& tcText;
    juce::String& tcStatus;
    juce::String& nextText;
    juce::Viewport& viewport;
    RackList& rackList;
    // Refers to the owning pointer, not the list, so it follows a later reset or replacement;
    // check it for null before use.
    std::unique_ptr<StripList>& stripList;
    // A plain flag: writing it runs none of the window's code.
    bool& verticalView;
    // Look slots up with find(): operator[] on an absent slot would add an empty entry to the
    // window's own map.
    std::map<RackEngine::Slot*, std::unique_ptr<PluginWindow>>& editorWindows;
    // Does not own the dialog, and reads as null once the dialog is deleted.
    juce::Component::SafePointer<juce::DialogWindow>& pluginManagerWindow;
    juce::String& statusText;
    bool& micBlocked;
    juce::uint32& statusUntil;
};

/** The window's own parts: partsOf (main).storeButton.triggerClick(). */
inline MainComponentAccess partsOf (MainComponent& main)     { return MainComponentAccess (main); }
} // namespace orvo::test
