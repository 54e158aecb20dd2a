/*
 * Shows one plug-in slot of a rack as a card and turns clicks, menu choices and drags into changes
 * of that slot. Nothing about the plug-in is stored here: painting and mouse handling look the
 * slot up through entry() each time, and the component's own changing state is just the two drag
 * flags. Menu moves and drops meet in swapWith, and clicks on the light and the menu's bypass item
 * meet in toggleBypass. Painting picks one of four looks from the slot's content and the
 * component's height.
 */
#include "SlotComponent.h"

#include "Layout.h"
#include "MainComponent.h"
#include "Palette.h"

namespace
{
// The ids start at 1 because a popup menu reports 0 when it is dismissed without a choice.
enum SlotMenuItem
{
    openEditorItem = 1,
    bypassItem,
    replaceItem,
    moveLeftItem,
    moveRightItem,
    removeItem
};

const juce::Colour cardTop { 0xfff8f9fa }, cardBottom { 0xffdde0e4 };
const juce::Colour bandLight { 0xff3a3f46 }, bandDark { 0xff2a2e34 };
const juce::Colour litSlotLight { 0xff35d07a };

juce::Colour accentFor (const RackEngine::Slot& slot)
{
    // Matches the text anywhere in the maker's name, in upper or lower case.
    return slot.description.manufacturerName.containsIgnoreCase ("Orvo") ? orvo::colours::orvo : orvo::colours::accent;
}

bool isBypassed (const RackEngine::Slot& slot)
{
    return slot.bypass.load();
}

juce::Colour withAlphaIf (juce::Colour colour, bool condition, juce::uint8 alpha)
{
    // The given alpha replaces the colour's own one and is not multiplied with it; 0x59 makes an
    // opaque colour about 35 % opaque.
    return condition ? colour.withAlpha (alpha) : colour;
}
} // namespace

//==============================================================================
SlotComponent::SlotComponent (MainComponent& ownerIn, const RackEngine::Rack& rackIn, int slotIndexIn)
    : owner (ownerIn), rack (rackIn), slotIndex (slotIndexIn)
{
}

// Returns null for an empty slot, so callers check before using it. A slot whose plug-in is not
// loaded does have an entry, but with a null instance.
RackEngine::Slot* SlotComponent::entry() const noexcept
{
    // The message thread is the only writer of the entries, so it reads them without the lock.
    return rack.slots[(size_t) slotIndex].get();
}

juce::String SlotComponent::dragDescription (int rackId, int slotIndex)
{
    // Slot 5 (counted from 0) of the rack with id 3 gives "slot:3:5". isInterestedInDragSource
    // tests the front of this text and itemDropped reads the end, so the three must change
    // together.
    return "slot:" + juce::String (rackId) + ":" + juce::String (slotIndex);
}

juce::String SlotComponent::statusText (bool bypassed, int latencySamples, double sampleRate)
{
    // Bypass hides the latency. Otherwise 128 samples at 48000 Hz give "2.7 ms", and a single
    // sample gives "0.0 ms", which still differs from the "0 ms" of a plug-in without latency. The
    // sample rate is used only when there is latency, and must not be 0 then.
    if (bypassed)
        return "BYPASS";

    if (latencySamples > 0)
        return juce::String (latencySamples * 1000.0 / sampleRate, 1) + " ms";

    return "0 ms";
}

juce::String SlotComponent::missingText (const juce::String& pluginName)
{
    return "not loaded: " + pluginName;
}

//==============================================================================
void SlotComponent::mouseDown (const juce::MouseEvent&)
{
    // Starts every press as a click, even if the flag was left set by an earlier drag.
    dragging = false;
}

void SlotComponent::mouseDrag (const juce::MouseEvent& event)
{
    // A press that moves less than 8 pixels stays a click. The flag keeps the further drag events
    // of one gesture from starting a second drag; an empty slot has nothing to drag, while one
    // whose plug-in is not loaded can still be moved.
    if (entry() == nullptr || dragging || event.getDistanceFromDragStart() < 8)
        return;

    dragging = true;
    // Given an empty image, JUCE drags a snapshot of this component; the false keeps the drag
    // within this window.
    owner.startDragging (dragDescription (rack.id, slotIndex), this, juce::ScaledImage(), false, nullptr, nullptr);
}

void SlotComponent::mouseUp (const juce::MouseEvent& event)
{
    // The release that ends a drag also arrives here, and without this return it would act as a
    // click and open the editor or a menu.
    if (dragging)
    {
        dragging = false;
        return;
    }

    // The order of the tests matters: null comes first because the next test reads the slot, and
    // the popup test comes before the light so that a right-click on the light opens the menu and
    // does not toggle bypass.
    auto* slot = entry();

    // A plug-in that is not loaded has no editor and no light: every click gives its menu.
    if (slot == nullptr)
        owner.showPluginMenu (rack, slotIndex, this);
    else if (event.mods.isPopupMenu() || slot->instance == nullptr)
        showSlotMenu();
    else if (orvo::layout::slot::bypassClickZone.contains (event.position))
        toggleBypass (*slot);
    else
        owner.openEditor (*slot, rack.name);
}

void SlotComponent::showSlotMenu()
{
    // The menu returns at once and answers later. The rows, and the slots they own, may have been
    // deleted by a rebuild in the meantime, so the callback holds a SafePointer that turns null
    // then.
    createSlotMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                    [safeThis = juce::Component::SafePointer<SlotComponent> (this)] (int result)
                                    {
                                        if (safeThis != nullptr)
                                            safeThis->slotMenuChosen (result);
                                    });
}

//==============================================================================
juce::PopupMenu SlotComponent::createSlotMenu() const
{
    const auto* slot = entry();

    juce::PopupMenu menu;

    if (slot != nullptr)
    {
        // The header appears only for a plug-in with a crash note; an empty note adds neither
        // header nor separator.
        if (const auto note = owner.crashNote (slot->description); note.isNotEmpty())
        {
            menu.addSectionHeader (slot->description.name + " " + note);
            menu.addSeparator();
        }
    }

    // A plug-in that is not loaded can still be bypassed, replaced, moved or removed, but has no
    // editor to open.
    menu.addItem (openEditorItem, "Open editor", slot != nullptr && slot->instance != nullptr);
    menu.addItem (bypassItem, "Bypass", true, slot != nullptr && isBypassed (*slot));
    menu.addSeparator();
    menu.addItem (replaceItem, "Replace...");
    // The end slots have no neighbour on one side. Disabling the item there keeps slotIndex - 1
    // and slotIndex + 1 within the rack when slotMenuChosen passes them on.
    menu.addItem (moveLeftItem, "Move left", slotIndex > 0);
    menu.addItem (moveRightItem, "Move right", slotIndex < RackEngine::numSlots - 1);
    menu.addSeparator();
    menu.addItem (removeItem, "Remove");
    return menu;
}

void SlotComponent::slotMenuChosen (int itemId)
{
    // Looked up again, as the slot may have been emptied or changed while the menu was open. The
    // check of the instance below is repeated for the same reason.
    auto* slot = entry();

    if (itemId == 0 || slot == nullptr)
        return;

    switch (itemId)
    {
        case openEditorItem:    if (slot->instance != nullptr) owner.openEditor (*slot, rack.name); break;
        case bypassItem:        toggleBypass (*slot); break;
        case replaceItem:       owner.showPluginMenu (rack, slotIndex, this); break;
        case moveLeftItem:      swapWith (slotIndex - 1); break;
        case moveRightItem:     swapWith (slotIndex + 1); break;
        case removeItem:        removePlugin(); break;
        default:                break;
    }
}

void SlotComponent::toggleBypass (RackEngine::Slot& slot)
{
    // Sends the opposite of the present state to the show's controls and does not write the flag
    // itself, so this change takes the same path as other control changes.
    owner.getShow().getControls().setSlotBypass (rack.id, slotIndex, ! slot.bypass.load());
}

void SlotComponent::swapWith (int otherIndex)
{
    // A card dropped on its own slot ends here without touching the engine.
    if (otherIndex != slotIndex)
        owner.getShow().getEngine().swapSlots (rack, slotIndex, otherIndex);
}

void SlotComponent::removePlugin()
{
    // Takes effect without a question to the user, straight in the engine as swapSlots does.
    owner.getShow().getEngine().removePlugin (rack, slotIndex);
}

//==============================================================================
bool SlotComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // The colon after the id is needed: without it, rack 1 would also accept "slot:12:0" from rack
    // 12. Plug-ins can thus be dragged only within their own rack.
    return details.description.toString().startsWith ("slot:" + juce::String (rack.id) + ":");
}

void SlotComponent::itemDragEnter (const SourceDetails&)
{
    // paintOutline and paintWell read this flag, so each change of it needs a repaint.
    dragOver = true;
    repaint();
}

void SlotComponent::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void SlotComponent::itemDropped (const SourceDetails& details)
{
    // Clears the highlight on a drop, as itemDragExit does when the drag moves away.
    dragOver = false;
    // The number after the last colon is the source slot: "slot:3:5" gives 5.
    swapWith (details.description.toString().fromLastOccurrenceOf (":", false, false).getIntValue());
    repaint();
}

//==============================================================================
void SlotComponent::paint (juce::Graphics& g)
{
    const auto card = getLocalBounds().toFloat().reduced (orvo::layout::slot::cardMargin);
    const auto tall = getHeight() >= orvo::layout::slot::tallHeight;
    const auto* slot = entry();

    // The missing case is tested first, since a slot without an instance would otherwise be
    // painted as empty. Only slots with an instance get to the last two branches, and paintTall
    // and paintCompact rely on that when they ask it for its latency.
    if (slot != nullptr && slot->isMissing())
        paintMissing (g, *slot, card, tall);
    else if (slot == nullptr || slot->instance == nullptr)
        paintEmpty (g, card, tall);
    else if (tall)
        paintTall (g, *slot, card);
    else
        paintCompact (g, *slot, card);
}

void SlotComponent::paintCard (juce::Graphics& g, juce::Rectangle<float> card, float corner,
                               juce::uint8 shadowAlpha, float shadowY)
{
    // The shadow is the card's own shape, drawn first so that only the part below the card remains
    // visible. shadowY is a position in the component, not a distance from the card.
    g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
    g.fillRoundedRectangle (card.withY (shadowY), corner);

    g.setGradientFill (juce::ColourGradient (cardTop, 0.0f, 2.0f, cardBottom, 0.0f, card.getHeight() + 2.0f, false));
    g.fillRoundedRectangle (card, corner);
}

void SlotComponent::paintBypassLight (juce::Graphics& g, bool bypassed)
{
    // The halo reaches 3 pixels beyond the light and goes down first, so the light covers its
    // middle. A bypassed slot has a plain grey light without halo.
    if (! bypassed)
    {
        g.setColour (orvo::colours::green.withAlpha ((juce::uint8) 0x59));
        g.fillEllipse (orvo::layout::slot::bypassLight.expanded (3.0f));
    }

    g.setColour (bypassed ? orvo::colours::steel : litSlotLight);
    g.fillEllipse (orvo::layout::slot::bypassLight);
}

void SlotComponent::paintOutline (juce::Graphics& g, juce::Rectangle<float> card, float corner)
{
    // Doubles as the drop highlight: accent colour and 2 pixels wide while a card is dragged over,
    // else a thin grey line.
    g.setColour (dragOver ? orvo::colours::accent : juce::Colour (0xff8e949c));
    g.drawRoundedRectangle (card, corner, dragOver ? 2.0f : 1.0f);
}

void SlotComponent::paintTall (juce::Graphics& g, const RackEngine::Slot& slot, juce::Rectangle<float> card)
{
    const auto bypassed = isBypassed (slot);
    const auto w = card.getWidth(), h = card.getHeight();
    const auto width = getWidth();

    paintCard (g, card, 8.0f, 0x29, 4.0f);

    // Only the top corners are rounded, with the card's own radius, so the header fills the card's
    // top and ends straight where the accent line lies over its last 2 pixels.
    juce::Path header;
    header.addRoundedRectangle (2.0f, 2.0f, w, 22.0f, 8.0f, 8.0f, true, true, false, false);
    g.setGradientFill (juce::ColourGradient (bandLight, 0.0f, 2.0f, bandDark, 0.0f, 24.0f, false));
    g.fillPath (header);

    g.setColour (withAlphaIf (accentFor (slot), bypassed, 0x59));
    g.fillRect (2.0f, 22.0f, w, 2.0f);

    // Drawn after the header and the accent line, which would otherwise cover its inner edge.
    paintOutline (g, card, 8.0f);
    paintBypassLight (g, bypassed);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (bypassed ? 0x66 : 0xbf)));
    g.setFont (orvo::boldFont (8.0f));
    g.drawFittedText (slot.description.manufacturerName.toUpperCase(), 24, 5, width - 28, 14,
                      juce::Justification::centredLeft, 1, 0.75f);

    g.setColour (withAlphaIf (orvo::colours::text, bypassed, 0x73));
    g.setFont (orvo::boldFont (12.5f));
    // The name wraps to three lines at most and is squeezed to 85 % of its width before it is cut
    // off.
    g.drawFittedText (slot.description.name, 8, 30, width - 14, 40, juce::Justification::topLeft, 3, 0.85f);

    const auto latency = slot.instance->getLatencySamples();
    const auto status = statusText (bypassed, latency, owner.getShow().getEngine().getSampleRate());
    const auto lineY = h - 19.0f;

    // The three cases follow the order of tests in statusText, so the text always fits its
    // background: an amber badge at the left for bypass, a pill at the right for latency, plain
    // green text for none.
    if (bypassed)
    {
        const juce::Rectangle<float> badge (6.0f, lineY, 48.0f, 13.0f);
        g.setColour (orvo::colours::amber.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (orvo::colours::text.withAlpha ((juce::uint8) 0xcc));
        g.setFont (orvo::boldFont (8.0f));
        g.drawText (status, badge, juce::Justification::centred, true);
    }
    else if (latency > 0)
    {
        const juce::Rectangle<float> pill (w - 48.0f, lineY, 46.0f, 13.0f);
        g.setColour (orvo::colours::well.withAlpha ((juce::uint8) 0x1f));
        g.fillRoundedRectangle (pill, 4.0f);
        g.setColour (orvo::colours::dim);
        g.setFont (orvo::boldFont (8.5f));
        g.drawText (status, pill, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (orvo::colours::green.darker (0.2f));
        g.setFont (orvo::boldFont (8.5f));
        g.drawText (status, juce::Rectangle<float> (6.0f, lineY, w - 8.0f, 13.0f), juce::Justification::centredRight, true);
    }
}

void SlotComponent::paintCompact (juce::Graphics& g, const RackEngine::Slot& slot, juce::Rectangle<float> card)
{
    const auto bypassed = isBypassed (slot);
    const auto w = card.getWidth(), h = card.getHeight();

    paintCard (g, card, 6.0f, 0x24, 3.5f);

    // Rounded at the left corners only, where it meets the card's edge; the right side stays
    // straight for the accent line.
    juce::Path band;
    band.addRoundedRectangle (2.0f, 2.0f, 22.0f, h, 6.0f, 6.0f, true, false, true, false);
    g.setGradientFill (juce::ColourGradient (bandLight, 2.0f, 0.0f, bandDark, 24.0f, 0.0f, false));
    g.fillPath (band);

    g.setColour (withAlphaIf (accentFor (slot), bypassed, 0x59));
    g.fillRect (22.0f, 2.0f, 2.0f, h);

    paintBypassLight (g, bypassed);
    paintOutline (g, card, 6.0f);

    // From 40 pixels of card up, the name sits above a line with the status and the maker.
    const auto twoLines = h >= 40.0f;
    // The text starts at x 30, right of the band; the clamp keeps a very narrow card from giving a
    // negative width.
    const auto textWidth = juce::jmax (w - 32.0f, 0.0f);

    // With two lines, a card 60 pixels high gives the name 33 of them, aligned to the bottom, and
    // starts the second line at 35 with a height of 25. A lower card centres the name over its
    // full height.
    g.setColour (withAlphaIf (orvo::colours::text, bypassed, 0x73));
    g.setFont (orvo::boldFont (11.5f));
    g.drawFittedText (slot.description.name, 30, 2, juce::roundToInt (textWidth), juce::roundToInt (twoLines ? 0.55f * h : h),
                      twoLines ? juce::Justification::bottomLeft : juce::Justification::centredLeft, 1, 0.75f);

    // On a low card the grey light and the faded colours alone tell that the slot is bypassed, and
    // the latency is not shown.
    if (! twoLines)
        return;

    const auto latency = slot.instance->getLatencySamples();
    const juce::Rectangle<float> line (30.0f, 0.55f * h + 2.0f, textWidth, 0.45f * h - 2.0f);

    g.setColour (bypassed ? orvo::colours::amber.darker (0.2f) : latency > 0 ? orvo::colours::dim : orvo::colours::green.darker (0.2f));
    g.setFont (orvo::boldFont (8.0f));
    g.drawText (statusText (bypassed, latency, owner.getShow().getEngine().getSampleRate()), line, juce::Justification::topRight, true);

    g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0xcc));
    // Shares the line with the right-aligned status and is kept 46 pixels shorter, so that a long
    // maker's name is squeezed or cut before it runs into the status.
    g.drawFittedText (slot.description.manufacturerName.toUpperCase(),
                      line.withWidth (juce::jmax (w - 32.0f - 46.0f, 0.0f)).toNearestInt(),
                      juce::Justification::topLeft, 1, 0.8f);
}

void SlotComponent::paintWell (juce::Graphics& g, juce::Rectangle<float> card, float corner, juce::Colour dashColour)
{
    const auto w = card.getWidth(), h = card.getHeight();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (dragOver ? 0x1f : 0x0b)));
    g.fillRoundedRectangle (card, corner);

    // The half-pixel offset puts the 1 pixel stroke onto whole pixels. The pattern is 4 pixels
    // drawn and 3 left out, and the 2 is its number of entries. The dashes come back as a finished
    // shape, hence fillPath and not strokePath.
    juce::Path outline, dashes;
    outline.addRoundedRectangle (2.5f, 2.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), corner);
    const float pattern[] = { 4.0f, 3.0f };
    juce::PathStrokeType (1.0f).createDashedStroke (dashes, outline, pattern, 2);
    g.setColour (dashColour);
    g.fillPath (dashes);
}

void SlotComponent::paintMissing (juce::Graphics& g, const RackEngine::Slot& slot, juce::Rectangle<float> card, bool tall)
{
    // The empty place, outlined in amber, with the name of the plug-in it keeps for later.
    const auto w = card.getWidth(), h = card.getHeight();
    // The same well as an empty slot, so a drag over it is highlighted in the same way; the amber
    // dashes and the name set it apart.
    paintWell (g, card, tall ? 8.0f : 6.0f, orvo::colours::amber);

    g.setColour (orvo::colours::text.withAlpha ((juce::uint8) 0xcc));
    g.setFont (orvo::boldFont (tall ? 11.0f : 10.5f));

    // A tall card has room for three lines of text, a compact one for two from 40 pixels of card
    // height up and for one below that.
    if (tall)
        g.drawFittedText (missingText (slot.description.name), 9, 8, juce::roundToInt (juce::jmax (w - 12.0f, 0.0f)),
                          juce::roundToInt (juce::jmax (h - 10.0f, 0.0f)), juce::Justification::topLeft, 3, 0.8f);
    else
        g.drawFittedText (missingText (slot.description.name), 8, 2, juce::roundToInt (juce::jmax (w - 12.0f, 0.0f)),
                          juce::roundToInt (h), juce::Justification::centredLeft, h >= 40.0f ? 2 : 1, 0.75f);
}

void SlotComponent::paintEmpty (juce::Graphics& g, juce::Rectangle<float> card, bool tall)
{
    const auto corner = tall ? 8.0f : 6.0f;
    const auto w = card.getWidth(), h = card.getHeight();

    paintWell (g, card, corner, orvo::colours::dim.withAlpha ((juce::uint8) 0x66));

    // Slots are counted from 0 in the code and from 1 on screen.
    const auto number = juce::String (slotIndex + 1);

    if (tall)
    {
        // The card's origin lies 2 pixels inside the component, so 2 is added to half its size to
        // reach the middle.
        const auto circle = juce::Rectangle<float> (22.0f, 22.0f).withCentre ({ w / 2.0f + 2.0f, h / 2.0f + 2.0f });
        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0x40));
        g.drawEllipse (circle, 1.2f);

        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0x99));
        g.setFont (juce::Font (17.0f));
        g.drawText ("+", circle.translated (0.0f, -1.0f), juce::Justification::centred, true);

        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0x73));
        g.setFont (orvo::boldFont (8.0f));
        g.drawText (number, juce::Rectangle<float> (9.0f, 7.0f, juce::jmax (w - 14.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f)),
                    juce::Justification::topLeft, true);
    }
    else
    {
        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0x80));
        g.setFont (orvo::boldFont (8.0f));
        // The number takes the strip at the left where a loaded compact card has its dark band.
        g.drawText (number, juce::Rectangle<float> (2.0f, 2.0f, 22.0f, h), juce::Justification::centred, true);

        g.setColour (orvo::colours::dim.withAlpha ((juce::uint8) 0x99));
        g.setFont (juce::Font (15.0f));
        g.drawText ("+", card, juce::Justification::centred, true);
    }
}
