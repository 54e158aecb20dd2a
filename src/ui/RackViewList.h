#pragma once

#include "RackControls.h"
#include "RackViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the horizontal view and the console view share: one item (a row or a column) per
    rack, in engine order, the add-rack button, and the focus rules. A view derives from it
    with its item type and says how the items are laid out. Message thread. */
template <typename Item>
class RackViewList : public juce::Component
{
public:
    /** Recreates one item per engine rack, in engine order, and lays them out. */
    void rebuild()
    {
        clearItems();

        int number = 0;

        for (auto* rack : host.engineToRead().getRacks())
            addAndMakeVisible (items.add (new Item (host, *rack, ++number)));

        fitToItems();
    }

    /** Deletes every item (the add button stays). */
    void clearItems()
    {
        for (int i = items.size(); --i >= 0;)
            items.remove (i);
    }

    juce::OwnedArray<Item> items;
    juce::TextButton addButton { "+  ADD RACK" };

protected:
    explicit RackViewList (RackViewHost& hostToUse)
        : host (hostToUse)
    {
        addButton.onClick = [this]
        {
            host.addRack();
            showAddedRack();
        };

        addAndMakeVisible (addButton);

        // A click between the racks leaves the focus where it was too.
        orvo::neverTakeKeyboardFocus (*this);
        orvo::neverTakeKeyboardFocus (addButton);
    }

    /** Sizes the list for its items and lays them out, after a rebuild. */
    virtual void fitToItems() = 0;

    /** Brings the rack just added into view, where the view scrolls to it. */
    virtual void showAddedRack() {}

    RackViewHost& host;

private:
    JUCE_DECLARE_NON_COPYABLE (RackViewList)
};
