/*
 * Connects one rack of the engine with the controls and meters that show it. User actions go out
 * through the show's controls under the rack's id, while refreshFromEngine, called once per
 * refresh tick, brings the rack's state back and repaints only what has changed. Values are set on
 * the controls without notification, so that a change coming from the rack is not sent back to it
 * as a user action. Slow-changing artwork is kept in a cached image, and the meters are reduced to
 * small comparable faces that decide whether a repaint is due. Removing a rack deletes these
 * controls, so the delayed answer to that question works with a safe pointer and the id.
 */
#include "RackControls.h"

#include "ImageUnderClip.h"
#include "MainComponent.h"
#include "Meter.h"
#include "Palette.h"
#include "show/FaderRange.h"
#include "show/RefreshRate.h"

namespace
{
// How many refreshes a hold marker stands still before it falls. advanceMeter counts calls, not
// time, so the duration is right only if it runs once per refresh.
constexpr int peakHoldTicks = orvo::refreshTicks (1200);
} // namespace

// Both settings are needed: the first refuses the focus for the component itself, the second stops
// a mouse click from starting a search for a component to focus.
void orvo::neverTakeKeyboardFocus (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);
}

//==============================================================================
RackControls::RackControls (MainComponent& ownerIn, const RackEngine::Rack& rackIn, int numberIn, const Look& lookIn)
    : rack (rackIn), owner (ownerIn), number (numberIn), look (lookIn)
{
    setOpaque (true);   // paint starts with paintBackdrop
    setUpControls();
}

// Every control shows the rack's state before it becomes visible, and no handler fires
// while they are set up.
void RackControls::setUpControls()
{
    nameLabel.setText (rack.name, juce::dontSendNotification);
    // A single click does nothing and a double click starts editing; the last argument keeps the
    // typed text when the editor loses the focus.
    nameLabel.setEditable (false, true, false);
    nameLabel.setFont (juce::Font (look.nameFontHeight, juce::Font::bold));
    nameLabel.setJustificationType (look.nameJustification);
    nameLabel.setMinimumHorizontalScale (look.nameMinimumScale);
    nameLabel.onTextChange = [this] { owner.getShow().getControls().setName (rack.id, nameLabel.getText()); };
    addAndMakeVisible (nameLabel);

    inputBox.onChange = [this]
    {
        // The index is -1 when nothing is selected. The ids run parallel to the box's items, so
        // the item's index finds the id to send.
        if (const auto i = inputBox.getSelectedItemIndex(); juce::isPositiveAndBelow (i, inputIds.size()))
            owner.getShow().getControls().setInput (rack.id, inputIds[i]);
    };
    outputBox.onChange = [this]
    {
        if (const auto i = outputBox.getSelectedItemIndex(); juce::isPositiveAndBelow (i, outputIds.size()))
            owner.getShow().getControls().setOutput (rack.id, outputIds[i]);
    };
    addAndMakeVisible (inputBox);
    addAndMakeVisible (outputBox);
    refreshChannels();

    muteButton.setColour (juce::ToggleButton::tickColourId, look.muteTick);
    soloButton.setColour (juce::ToggleButton::tickColourId, look.soloTick);
    muteButton.setToggleState (rack.mute.load(), juce::dontSendNotification);
    soloButton.setToggleState (rack.solo.load(), juce::dontSendNotification);
    muteButton.onClick = [this] { owner.getShow().getControls().setMute (rack.id, muteButton.getToggleState()); };
    soloButton.onClick = [this] { owner.getShow().getControls().setSolo (rack.id, soloButton.getToggleState()); };
    addAndMakeVisible (muteButton);
    addAndMakeVisible (soloButton);

    gainSlider.setSliderStyle (look.faderStyle);
    gainSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The range comes before the skew, which is calculated from its ends, and before setValue,
    // which limits the value to it.
    gainSlider.setRange (orvo::fader::lowestDb, orvo::fader::highestDb, orvo::fader::stepDb);
    gainSlider.setSkewFactorFromMidPoint (orvo::fader::midPointDb);
    gainSlider.setDoubleClickReturnValue (true, 0.0);
    gainSlider.setScrollWheelEnabled (look.faderWheel);
    gainSlider.setValue (rack.gainDb.load(), juce::dontSendNotification);
    gainSlider.onValueChange = [this] { owner.getShow().getControls().setGain (rack.id, (float) gainSlider.getValue()); };
    addAndMakeVisible (gainSlider);

    removeButton.setButtonText (juce::CharPointer_UTF8 ("\xc3\x97"));
    removeButton.setTooltip ("Remove rack");
    removeButton.onClick = [this] { askToRemove(); };
    addAndMakeVisible (removeButton);

    for (int i = 0; i < RackEngine::numSlots; ++i)
        addAndMakeVisible (slots.add (new SlotComponent (owner, rack, i)));

    // A click on the rack or any of its controls leaves the focus where it was.
    orvo::neverTakeKeyboardFocus (*this);

    // Runs after all the controls and slots have been added, since it reaches only the children
    // present now. A child added later, or one nested deeper, has to be treated separately.
    for (auto* child : getChildren())
        orvo::neverTakeKeyboardFocus (*child);
}

//==============================================================================
void RackControls::controlChanged (orvo::ShowControls::Control control)
{
    // The toggles and the fader follow the rack at the next refresh.
    if (control == orvo::ShowControls::Control::gain)
        repaint (look.faderArea (getLocalBounds()));
    else if (control == orvo::ShowControls::Control::solo)
        repaint();   // the solo ring around the number
}

// Each call fills the id array and returns the matching names, so ids and box items are renewed
// together; the change handlers depend on that pairing.
void RackControls::refreshChannels()
{
    fillChannelBox (inputBox, owner.getShow().getEngine().inputChoices (inputIds), inputIds, rack.input.load());
    fillChannelBox (outputBox, owner.getShow().getEngine().outputChoices (outputIds), outputIds, rack.output.load());
}

// A choice the device no longer offers shows the first item; the rack keeps its value
// until the user picks another.
void RackControls::fillChannelBox (juce::ComboBox& box, const juce::StringArray& names,
                                   const juce::Array<int>& ids, int choice)
{
    box.clear (juce::dontSendNotification);
    box.addItemList (names, 1);

    // Item ids start at 1 because a combo box uses 0 for "nothing selected". With ids 4, 7 and 9,
    // choice 9 is at position 2 and selects item id 3; an absent choice gives -1, which is raised
    // to 0 and selects item id 1. An empty box gets 0.
    const auto position = juce::jmax (0, ids.indexOf (choice));
    box.setSelectedId (box.getNumItems() > 0 ? position + 1 : 0, juce::dontSendNotification);
}

//==============================================================================
void RackControls::askToRemove()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Remove rack")
                             .withMessage ("Remove \"" + rack.name + "\" and its plug-ins?")
                             .withButton ("Remove")
                             .withButton ("Cancel");

    // By the time the answer comes, the row or its rack may be gone.
    juce::AlertWindow::showAsync (options, [safeThis = juce::Component::SafePointer<RackControls> (this),
                                            rackId = rack.id] (int result)
    {
        if (result != 1 || safeThis == nullptr)
            return;

        // Taken before the rack is removed: after that this row's rack reference must not be used,
        // and the rebuild deletes the row itself.
        auto& mainComponent = safeThis->owner;
        auto* target = mainComponent.getShow().getEngine().findRack (rackId);

        if (target == nullptr)
            return;

        // The engine removes by index, which may have shifted while the question was open, so it
        // is looked up now from the rack found by id.
        mainComponent.getShow().getEngine().removeRack (mainComponent.getShow().getEngine().getRacks().indexOf (target));
        mainComponent.rebuildRackViews();   // deletes this row
    });
}

//==============================================================================
void RackControls::advanceMeter (float peak, float& level, float& hold, int& holdCount) noexcept
{
    // The level jumps up to a new peak at once but falls by at most 18 % a tick: from 1.0 with a
    // peak of 0.5 it goes 0.82, 0.67, 0.55, 0.5.
    level = juce::jmax (level * 0.82f, peak);

    // Equality counts too, so a steady signal keeps restarting the hold time.
    if (level >= hold)
    {
        hold = level;
        holdCount = peakHoldTicks;   // then it falls by 10 % a tick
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

void RackControls::refreshFromEngine()
{
    // The exchange takes the peak and resets it in one step, so that a peak arriving in between is
    // not lost. It also means that a second reader would take peaks away from this meter.
    advanceMeter (rack.inPeak.exchange (0.0f), levelIn, holdIn, holdCountIn);
    advanceMeter (rack.outPeak.exchange (0.0f), levelOut, holdOut, holdCountOut);

    if (const auto latency = rack.latencySamples(); latency != shownLatency)
    {
        shownLatency = latency;
        repaint();

        for (auto* slot : slots)
            slot->repaint();
    }

    // A fader being dragged is never overwritten; scenes and remote control reach it here.
    const auto gain = rack.gainDb.load();

    // Differences up to 0.05 dB are ignored, so small rounding between the fader's steps and the
    // rack's float does not cause a repaint at every tick.
    if (! gainSlider.isMouseButtonDown() && std::abs (gainSlider.getValue() - (double) gain) > 0.05)
    {
        gainSlider.setValue (gain, juce::dontSendNotification);
        repaint();
    }

    if (muteButton.getToggleState() != rack.mute.load())
        muteButton.setToggleState (rack.mute.load(), juce::dontSendNotification);

    if (soloButton.getToggleState() != rack.solo.load())
    {
        soloButton.setToggleState (rack.solo.load(), juce::dontSendNotification);
        repaint();
    }

    // The load is read at a slower pace than the meters, and its area is repainted only when the
    // figure differs from the one shown.
    if (++loadTicks >= orvo::refreshTicks (loadRefreshMs))
    {
        loadTicks = 0;

        if (const auto load = owner.getShow().getEngine().getRackLoadPercent (rack); load != shownLoad)
        {
            shownLoad = load;
            repaint (look.loadArea (getLocalBounds()));
        }
    }

    showMeter (meterFace (levelIn, holdIn), shownIn, false);
    showMeter (meterFace (levelOut, holdOut), shownOut, true);
}

// A minimised window would still be painted; it is repainted whole when it comes back.
void RackControls::showMeter (const MeterFace& face, MeterFace& shown, bool output)
{
    // While the row is hidden, the shown face keeps its old value, so the first refresh after it
    // reappears still finds the difference.
    if (face.tied() != shown.tied() && isShowing())
    {
        shown = face;
        repaint (look.meterBar (getLocalBounds(), output));
    }
}

void RackControls::paintLoad (juce::Graphics& g)
{
    if (! shownLoad.has_value())
        return;

    // Above the hot limit the figure is red, from 1 % up to the limit it is in normal ink, and at
    // 0 it is dimmed.
    g.setColour (*shownLoad > hotLoadPercent ? orvo::colours::red : *shownLoad > 0 ? orvo::colours::text : orvo::colours::dim);
    g.setFont (orvo::boldFont (9.5f));
    g.drawText (loadText (shownLoad), look.loadArea (getLocalBounds()).toFloat(), juce::Justification::centredRight, true);
}

//==============================================================================
void RackControls::paintBackdrop (juce::Graphics& g)
{
    owner.paintBackdrop (g, *this);
}

// Draws the layer through an image that is rebuilt only when an entry of LayerState changes.
// Whatever paintLayer draws must therefore depend on those entries alone; any other state would
// stay stale on screen until one of them changed.
void RackControls::paintCachedLayer (juce::Graphics& g, const std::function<void (juce::Graphics&)>& paintLayer)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const LayerState state { getWidth(), getHeight(), scale, rack.solo.load(), rack.gainDb.load(),
                             shownLatency, owner.getShow().getEngine().getSampleRate() };

    if (cachedLayer.isNull() || state.tied() != cachedState.tied())
    {
        cachedState = state;
        // The image is sized in physical pixels: 300 wide at scale 1.5 becomes 450. The minimum of
        // 1 covers a row not yet laid out, and the image starts transparent.
        cachedLayer = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) state.width * scale)),
                             juce::jmax (1, juce::roundToInt ((float) state.height * scale)), true);

        juce::Graphics layerGraphics (cachedLayer);
        // Lets paintLayer go on drawing in the component's own coordinates.
        layerGraphics.addTransform (juce::AffineTransform::scale (scale));
        paintLayer (layerGraphics);
    }

    // Images are drawn with the context's current opacity, which earlier drawing may have lowered.
    g.setOpacity (1.0f);
    orvo::drawImageUnderClip (g, cachedLayer, scale);
}

//==============================================================================
juce::String RackControls::gainText (float gainDb)
{
    // The lowest position and the step above it both read as silence.
    if (gainDb <= (float) (orvo::fader::lowestDb + orvo::fader::stepDb))
        return "-inf";

    return (gainDb > 0.0f ? "+" : "") + juce::String (gainDb, 1);
}

// The rate must be above zero, as it is the divisor. 256 samples at 48000 Hz give "LAT 5.33 ms".
juce::String RackControls::latencyText (int latencySamples, double sampleRate)
{
    return "LAT " + juce::String (latencySamples * 1000.0 / sampleRate, 2) + " ms";
}

juce::String RackControls::loadText (std::optional<int> loadPercent)
{
    return loadPercent.has_value() ? juce::String (*loadPercent) + "%" : juce::String();
}

// Segment k is lit while k / segments is at most the level's fraction of the scale.
int RackControls::litSegments (float level) noexcept
{
    // Zero is handled apart because its logarithm is not finite, and levels below the scale are
    // raised to its bottom. A level of 0.5 is about -6 dB, a fraction of 0.8997, and lights 35 of
    // the 40 segments.
    const auto fraction = level > 0.0f ? (juce::jmax (20.0f * std::log10 (level), orvo::meter::lowestDb) + orvo::meter::spanDb) / orvo::meter::spanDb : 0.0f;
    // The small addition keeps float rounding from dropping a segment whose boundary is met
    // exactly, such as the 20th at -30 dB.
    const auto lit = juce::jmin (1.0f, fraction) + 0.0001f;
    int segments = 0;

    while (segments < orvo::meter::segments && (float) (segments + 1) / (float) orvo::meter::segments <= lit)
        ++segments;

    return segments;
}

// Segments count from 1 here, each 1.5 dB high. The comparisons are strict: segment 32 ends at -12
// dB and stays green, 38 ends at -3 dB and stays amber, and 39 is the first red one.
RackControls::Zone RackControls::segmentZone (int segment) noexcept
{
    const auto topDecibels = (float) segment / (float) orvo::meter::segments * orvo::meter::spanDb + orvo::meter::lowestDb;

    if (topDecibels > orvo::meter::redAboveDb)
        return Zone::red;

    return topDecibels > orvo::meter::amberAboveDb ? Zone::amber : Zone::green;
}

juce::Colour RackControls::zoneColour (Zone zone) noexcept
{
    switch (zone)
    {
        case Zone::red:   return orvo::colours::red;
        case Zone::amber: return orvo::colours::amber;
        case Zone::green: break;
    }

    return orvo::colours::green;
}

// Maps -60 dB to 0, -30 dB to 0.5 and 0 dB to 1; levels beyond the scale stop at its ends.
float RackControls::meterPosition (float decibels) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (decibels - orvo::meter::lowestDb) / orvo::meter::spanDb);
}

RackControls::MeterFace RackControls::meterFace (float level, float hold) noexcept
{
    const auto marker = holdMarker (hold);
    // The position is stored as a whole number so that faces compare exactly, 32768 standing for
    // the middle. A hidden marker always stores 0, so two faces without one do not differ by it.
    return { litSegments (level), marker.shown, marker.hot, marker.shown ? juce::roundToInt (marker.position * 65536.0f) : 0 };
}

RackControls::HoldMarker RackControls::holdMarker (float hold) noexcept
{
    if (hold <= 0.0f)
        return {};

    const auto decibels = 20.0f * std::log10 (hold);

    // A falling hold shrinks by a tenth each tick and only creeps towards zero, so this limit is
    // what finally makes the marker disappear.
    if (decibels <= orvo::meter::lowestHoldDb)
        return {};

    return { true, meterPosition (decibels), decibels > orvo::meter::redAboveDb };
}
