#include "StripView.h"

#include "MainComponent.h"
#include "RackList.h"

StripColumn::StripColumn (MainComponent& ownerIn, RackEngine::Rack& rackIn, int numberIn)
    : rack (rackIn), owner (ownerIn), number (numberIn)
{
}

void StripColumn::refreshFromEngine()
{
    orvo::advanceMeter (rack.inPeak.exchange (0.0f), levelIn, holdIn, holdCountIn);
    orvo::advanceMeter (rack.outPeak.exchange (0.0f), levelOut, holdOut, holdCountOut);
}

//==============================================================================
StripList::StripList (MainComponent& ownerIn)
    : owner (ownerIn)
{
    addButton.onClick = [this]
    {
        owner.engine.addRack ({});
        owner.rebuildRackViews();

        if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
            viewport->setViewPosition (juce::jmax (0, getWidth() - viewport->getViewWidth()), 0);
    };

    addAndMakeVisible (addButton);
}

void StripList::clearColumns()
{
    for (int i = columns.size(); --i >= 0;)
        columns.remove (i);
}

void StripList::rebuild()
{
    clearColumns();

    int number = 0;

    for (auto* rack : owner.engine.racks)
        addAndMakeVisible (columns.add (new StripColumn (owner, *rack, ++number)));

    resized();
}

void StripList::resized()
{
    const auto n = columns.size();
    const auto wantedWidth = n * columnWidth + 140;

    if (getWidth() != wantedWidth || getHeight() != viewHeight)
    {
        // The framework calls resized() again with the new size.
        setBounds (getX(), getY(), wantedWidth, viewHeight);
        return;
    }

    for (int i = 0; i < n; ++i)
        columns.getUnchecked (i)->setBounds (i * columnWidth, 0, columnWidth, getHeight());

    addButton.setBounds (n * columnWidth + 8, 8, 120, 34);
}
