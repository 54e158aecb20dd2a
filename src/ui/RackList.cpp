#include "RackList.h"

#include "MainComponent.h"

namespace orvo
{
void advanceMeter (float peak, float& level, float& hold, int& holdCount) noexcept
{
    level = juce::jmax (level * 0.82f, peak);

    if (level >= hold)
    {
        hold = level;
        holdCount = 36;   // 1.2 s at the 30 Hz refresh
    }
    else if (holdCount > 0)
    {
        --holdCount;
    }
    else
    {
        hold *= 0.9f;
    }
}
} // namespace orvo

//==============================================================================
RackRow::RackRow (MainComponent& ownerIn, RackEngine::Rack& rackIn, int numberIn)
    : rack (rackIn), owner (ownerIn), number (numberIn)
{
}

void RackRow::refreshFromEngine()
{
    orvo::advanceMeter (rack.inPeak.exchange (0.0f), levelIn, holdIn, holdCountIn);
    orvo::advanceMeter (rack.outPeak.exchange (0.0f), levelOut, holdOut, holdCountOut);
}

//==============================================================================
RackList::RackList (MainComponent& ownerIn)
    : owner (ownerIn)
{
    addButton.onClick = [this]
    {
        owner.engine.addRack ({});
        owner.rebuildRackViews();
    };

    addAndMakeVisible (addButton);
}

void RackList::clearRows()
{
    for (int i = rows.size(); --i >= 0;)
        rows.remove (i);
}

void RackList::rebuild()
{
    clearRows();

    int number = 0;

    for (auto* rack : owner.engine.racks)
        addAndMakeVisible (rows.add (new RackRow (owner, *rack, ++number)));

    setBounds (getX(), getY(), getWidth(), rowHeight * rows.size() + 60);
    resized();
}

void RackList::resized()
{
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (0, i * rowHeight, getWidth(), rowHeight);

    addButton.setBounds (0, rows.size() * rowHeight + 10, 180, 34);
}
