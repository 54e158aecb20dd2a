// The rack rows and the console columns: what they show, what they write into the rack,
// what the periodic refresh does to them, and the removal of a rack.

#include "support/EngineFixtures.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "support/ViewFixtures.h"
#include "show/FaderRange.h"
#include "ui/Layout.h"
#include "ui/Meter.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

using orvo::test::partsOf;

namespace
{
// Gives a test a complete main component, which starts with one rack: after addRacks (1) there are
// two. The helpers reach the views through partsOf and the engine through the show.
class RackViewTest : public testing::Test
{
protected:
    // The result is dereferenced unchecked, so a row with this index has to exist; call addRacks
    // first for any beyond the first.
    RackRow& row (int index)                { return *partsOf (main).rackList.items[index]; }
    // The tests here switch to the vertical view before they ask for a column.
    StripColumn& column (int index)         { return *partsOf (main).stripList->items[index]; }

    /** The rows or the columns, whichever view is shown. */
    juce::Array<RackControls*> shownControls()
    {
        juce::Array<RackControls*> items;

        if (partsOf (main).verticalView)
            items.addArray (partsOf (main).stripList->items);
        else
            items.addArray (partsOf (main).rackList.items);

        return items;
    }

    // Needs at least one rack in the view, since the first item is dereferenced without a check.
    RackControls& firstControls()       { return *shownControls().getFirst(); }

    /** The rack the controls show, to change as the engine's other writers do. */
    RackEngine::Rack& rackOf (const RackControls& controls)
    {
        // Looks up the position of the controls' rack by its address and asks the engine for the
        // changeable rack at that index, so a write here is seen by the same controls at their
        // next refresh.
        return main.getShow().getEngine().getRackForTests (main.getShow().getEngine().getRacks().indexOf (&controls.rack));
    }

    // Adds to the racks already there. It goes straight to the engine, past the add button, so the
    // views are rebuilt by hand, once, after the last rack.
    void addRacks (int count)
    {
        for (int i = 0; i < count; ++i)
            main.getShow().getEngine().addRack ({});

        main.rebuildRackViews();
    }

    // Has to stay above main: members are built in order of declaration and destroyed in reverse,
    // so the separate configuration home is in place before the main component starts and until it
    // is gone.
    orvo::test::ScopedConfigHome configHome;
    MainComponent main;
};

// Returns null when no alert is open, so callers assert on the result before using it.
juce::AlertWindow* openAlert()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            return alert;

    return nullptr;
}

// Keeps the order of the child components, so comparing the result also checks the order of the
// buttons.
juce::StringArray buttonTexts (juce::AlertWindow& alert)
{
    juce::StringArray texts;

    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            texts.add (button->getButtonText());

    return texts;
}

void pressButton (juce::AlertWindow& alert, const juce::String& text)
{
    // triggerClick only posts a message, so the child list is not changed while the loop runs over
    // it. The click and the dialog's answer happen during the pumping below, after which the alert
    // may no longer exist. A text that matches no button presses nothing.
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            button->triggerClick();

    orvo::test::pumpMessages (100);
}
} // namespace

//==============================================================================
TEST (RackViewTexts, ReadOutsAndStripeColours)
{
    // The floor lies between -59.9, shown as -inf, and -59.8. The sign follows the value before
    // rounding, so 0.04 reads +0.0 while an exact 0 has no sign.
    const std::pair<float, const char*> rowGains[] = { { -80.0f, "-inf dB" }, { -59.9f, "-inf dB" }, { -59.8f, "-59.8 dB" },
                                                       { -12.0f, "-12.0 dB" }, { 0.0f, "0.0 dB" }, { 0.04f, "+0.0 dB" },
                                                       { 3.5f, "+3.5 dB" } };

    for (const auto& [gain, text] : rowGains)
        EXPECT_EQ (RackRow::gainReadout (gain), text) << gain;

    const std::pair<float, const char*> stripGains[] = { { -60.0f, "-inf" }, { -12.0f, "-12.0" }, { 0.0f, "0.0" }, { 3.5f, "+3.5" } };

    for (const auto& [gain, text] : stripGains)
        EXPECT_EQ (RackControls::gainText (gain), text) << gain;

    // 128 samples at 48000 per second last 128 / 48 = 2.667 ms, rounded to two places.
    EXPECT_EQ (RackControls::latencyText (128, 48000.0), "LAT 2.67 ms");
    EXPECT_EQ (RackControls::latencyText (0, 48000.0), "LAT 0.00 ms");

    EXPECT_EQ (RackRow::stripeColour (1), juce::Colour (0xffd9601e));
    EXPECT_EQ (RackRow::stripeColour (8), juce::Colour (0xff7a8a99));
    // Numbers count from 1 and the eight colours repeat: 9 is 8 + 1 and takes the first, 18 is 2 *
    // 8 + 2 and takes the second.
    EXPECT_EQ (RackRow::stripeColour (9), RackRow::stripeColour (1));
    EXPECT_EQ (RackRow::stripeColour (18), RackRow::stripeColour (2));
}

//==============================================================================
// Segment k of the input meter covers (B + (k - 1) * P, Y, 5.1, 8.5): B is where the bar
// begins, P the bar's length over the segments, Y the input meter's top.
TEST_F (RackViewTest, MeterLightsTheSegmentsUpToTheLevel)
{
    namespace rowLayout = orvo::layout::rackRow;
    auto& target = row (0);
    const auto bar = (float) (target.getWidth() - rowLayout::panelWidth) + rowLayout::meterLabelWidth;
    const auto pitch = rowLayout::meterLength / (float) orvo::meter::segments;

    // The scale is linear in decibels from -60 to 0. A level of 0.5 is -6.02 dB, so 53.98 / 60 *
    // 40 = 35.99 segments, and the unfinished 36th stays dark. 0.001 is -60 dB and lights nothing.
    for (const auto& [level, litSegments] : { std::pair { 1.0f, 40 }, { 0.5f, 35 }, { 0.001f, 0 }, { 0.0f, 0 } })
    {
        // Levels are written into the row itself and painted without a refresh, which would
        // replace them with the engine's. The hold is zero so that its marker cannot pass for a
        // lit segment.
        target.levelIn = level;
        target.holdIn = 0.0f;
        const auto image = target.createComponentSnapshot (target.getLocalBounds());

        for (int k = 1; k <= orvo::meter::segments; ++k)
        {
            // Segments 1 to 32 are green, 33 to 38 amber, 39 and 40 red; the first condition that
            // holds decides.
            const auto colour = k > 38 ? orvo::colours::red : k > 32 ? orvo::colours::amber : orvo::colours::green;
            // Probes near the middle of the segment, 2.5 pixels into its 5.1 and 4 into its 8.5,
            // away from the gaps and soft edges.
            const auto pixel = image.getPixelAt ((int) (bar + (float) (k - 1) * pitch + 2.5f), (int) rowLayout::inMeterY + 4);
            // Checks both directions: a lit segment must have its colour and an unlit one must
            // not.
            EXPECT_EQ ((bool) orvo::test::coloursMatch (pixel, colour, 8), k <= litSegments) << "level " << level << ", segment " << k;
        }
    }
}

TEST_F (RackViewTest, HoldMarkerShowsAboveMinus59DecibelsAndStopsAtFullScale)
{
    namespace rowLayout = orvo::layout::rackRow;
    auto& target = row (0);
    const auto bar = target.getWidth() - rowLayout::panelWidth + (int) rowLayout::meterLabelWidth;

    struct Case { float hold; int pixelFromBar; bool marker; bool red; };

    for (const auto& c : { Case { 2.0f, 251, true, true },        // above full scale: the right end, hot
                           Case { 0.5f, 226, true, false },       // -6 dB: at 54/60 of the bar, white
                           Case { 0.00112f, 3, false, false } })  // about -59 dB: no marker
    {
        // With no level the segments stay dark, so a bright pixel can only come from the hold
        // marker.
        target.levelIn = 0.0f;
        target.holdIn = c.hold;
        const auto pixel = target.createComponentSnapshot (target.getLocalBounds()).getPixelAt (bar + c.pixelFromBar, (int) rowLayout::inMeterY + 4);

        // The hot marker is told by its colour, the white one by brightness above 0.8 and a
        // missing one by brightness below 0.4. The wide gap keeps soft edges from deciding the
        // result.
        if (c.red)
            EXPECT_TRUE (orvo::test::coloursMatch (pixel, orvo::colours::red, 8)) << c.hold;
        else if (c.marker)
            EXPECT_GT (pixel.getBrightness(), 0.8f) << c.hold;
        else
            EXPECT_LT (pixel.getBrightness(), 0.4f) << c.hold;
    }
}

TEST_F (RackViewTest, RowLayoutSplitsTheWidthBetweenSlotsAndThePanel)
{
    // The second row is tested because its number, 2, differs from its index, 1.
    addRacks (1);
    namespace rowLayout = orvo::layout::rackRow;
    auto& target = row (1);
    const auto w = 1116;
    // A fixed width makes the expected rectangles independent of the window; setting the size lays
    // the children out again.
    target.setSize (w, rowLayout::height);

    EXPECT_EQ (target.number, 2);
    EXPECT_EQ (target.slots.size(), 8);
    EXPECT_EQ (target.slots[0]->getBounds(), rowLayout::slot (0, w, rowLayout::height));
    EXPECT_EQ (target.slots[7]->getBounds(), rowLayout::slot (7, w, rowLayout::height));
    // A slot is 3 pixels narrower than the pitch, so the last one ends at the first slot's x plus
    // 7 pitches plus one pitch less 3.
    EXPECT_EQ (target.slots[7]->getRight(), rowLayout::slot (0, w, rowLayout::height).getX() + 8 * rowLayout::slotPitch (w) - 3)
        << "the eight slots share what the row's width leaves";
    EXPECT_EQ (target.outputBox.getBounds(), rowLayout::outputBox (w));
    EXPECT_EQ (target.gainSlider.getBounds(), rowLayout::gainSlider (w));
    EXPECT_EQ (target.removeButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97")));
    EXPECT_EQ (target.removeButton.getTooltip(), "Remove rack");
    EXPECT_TRUE (target.gainSlider.isScrollWheelEnabled());

    EXPECT_EQ (partsOf (main).rackList.getHeight(), orvo::layout::rackList::height (2));
    EXPECT_EQ (partsOf (main).rackList.addButton.getBounds(), orvo::layout::rackList::addButton (2));
    EXPECT_GE (partsOf (main).rackList.addButton.getY(), 2 * rowLayout::height) << "under the rows";
}

//==============================================================================
class RackViewBothTest : public RackViewTest,
                         public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        // SetUp runs after the fixture's members are built, so the view is already chosen when the
        // test body asks for its controls. False shows the rows and true the console.
        main.showVerticalView (GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P (Views, RackViewBothTest, testing::Values (false, true),
                          [] (const auto& testInfo) { return testInfo.param ? "Console" : "Rows"; });

TEST_P (RackViewBothTest, ControlsWriteTheRackRecord)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);

    // The synchronous notification runs the listeners before the call returns, so the rack can be
    // checked on the next line without pumping messages.
    controls.nameLabel.setText ("Vocals", juce::sendNotificationSync);
    EXPECT_EQ (rack.name, "Vocals");

    // Two device inputs: "No input", "In 1", "In 2", "In 1+2".
    controls.inputBox.setSelectedItemIndex (3, juce::sendNotificationSync);
    // With two inputs the items are none, two single channels and one pair, so index 3 is the
    // first pair and index 0 stands for no channel.
    EXPECT_EQ (rack.input.load(), RackEngine::firstInputPair);
    controls.outputBox.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (rack.output.load(), RackEngine::noOutput);

    controls.gainSlider.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rack.gainDb.load(), -6.0f);

    controls.muteButton.triggerClick();
    controls.soloButton.triggerClick();
    // triggerClick takes effect through the message loop, so the two flags change only once
    // messages are pumped.
    orvo::test::pumpMessages (50);
    EXPECT_TRUE (rack.mute.load());
    EXPECT_TRUE (rack.solo.load());
}

TEST_P (RackViewBothTest, RefreshFollowsTheRackWithoutNotifying)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);
    // Brings the controls in step with the rack first, so that what follows comes from the writes
    // below and not from the starting state.
    controls.refreshFromEngine();

    rack.gainDb = -20.0f;
    rack.mute = true;
    rack.solo = true;
    rack.inPeak = 0.5f;
    controls.refreshFromEngine();

    EXPECT_DOUBLE_EQ (controls.gainSlider.getValue(), -20.0);
    EXPECT_TRUE (controls.muteButton.getToggleState());
    EXPECT_TRUE (controls.soloButton.getToggleState());
    EXPECT_FLOAT_EQ (controls.levelIn, 0.5f);
    // Refreshing takes the peak and leaves zero behind. Otherwise the next tick would see 0.5
    // again and the meter would never fall.
    EXPECT_FLOAT_EQ (rack.inPeak.load(), 0.0f) << "the peak is taken";

    // The hold stays 36 ticks after the last peak, then falls by 10 % a tick; the level by 18 %.
    for (int tick = 0; tick < 36; ++tick)
        controls.refreshFromEngine();

    // The hold has now waited out its 36 ticks. The next refresh is the first to lower it, from
    // 0.5 to 0.5 * 0.9 = 0.45.
    EXPECT_FLOAT_EQ (controls.holdIn, 0.5f);
    controls.refreshFromEngine();
    EXPECT_FLOAT_EQ (controls.holdIn, 0.45f);
    // The level does not wait: it has fallen on all 37 ticks since the peak, to 0.5 * 0.82^37,
    // about 0.0003.
    EXPECT_NEAR (controls.levelIn, 0.5f * std::pow (0.82f, 37.0f), 1.0e-6f);
}

TEST_P (RackViewBothTest, PlateShowsSoloGainAndLatencyChanges)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);
    const auto w = controls.getWidth(), h = controls.getHeight();
    const auto console = GetParam();

    // A plug-in that reports 128 samples is the way to give the rack a latency; the controls have
    // to pick the figure up from the engine.
    const auto installWithLatency = [&]
    {
        auto processor = std::make_unique<orvo::test::TestProcessor>();
        processor->setLatencySamples (128);
        main.getShow().getEngine().installPlugin (rack, 0, std::move (processor), {});
    };

    // Pairs a change to the rack with the one part of the plate where it should become visible.
    struct Change { const char* what; juce::Rectangle<int> area; std::function<void()> apply; };

    namespace rowLayout = orvo::layout::rackRow;
    namespace columnLayout = orvo::layout::stripColumn;

    // The solo ring is drawn around the rack's number.
    const auto ring = (console ? columnLayout::numberBadge : rowLayout::numberBadge).expanded (3.0f).toNearestInt();
    const auto gainReadout = (console ? columnLayout::gainReadout ((float) h) : rowLayout::gainReadout ((float) w)).toNearestInt();
    const auto latencyPill = (console ? columnLayout::latencyPill ((float) w, (float) h)
                                      : rowLayout::latencyPill ((float) (w - rowLayout::panelWidth))).toNearestInt();

    for (const auto& change : { Change { "solo", ring, [&] { rack.solo = true; } },
                                Change { "gain", gainReadout, [&] { rack.gainDb = -6.0f; } },
                                Change { "latency", latencyPill, installWithLatency } })
    {
        // The changes pile up from one case to the next, so the controls are refreshed before the
        // first picture; the two snapshots then differ by this case's change alone.
        controls.refreshFromEngine();
        const auto before = controls.createComponentSnapshot (change.area);
        change.apply();
        controls.refreshFromEngine();
        const auto after = controls.createComponentSnapshot (change.area);

        // A snapshot paints afresh, so this proves that the new value reaches the drawing, not
        // that a repaint was asked for.
        EXPECT_FALSE (orvo::test::samePixels (before, after)) << change.what << " does not show";
    }

    EXPECT_EQ (controls.shownLatency, 128);
}

TEST_P (RackViewBothTest, ChannelBoxesFollowTheDevice)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);

    // A choice the device no longer offers shows the first item; the rack keeps it.
    rack.input = 7;
    // Raises the inputs to four and leaves the outputs as they are. The controls hear of it from
    // the device manager's change message, sent synchronously below so that it has arrived before
    // the checks.
    main.getShow().getEngine().setDeviceChannels (4, main.getShow().getEngine().getNumOutputs());
    main.getShow().getDeviceManager().sendSynchronousChangeMessage();

    // No input, four single channels and the two pairs 1+2 and 3+4 make seven items.
    EXPECT_EQ (controls.inputBox.getNumItems(), 1 + 4 + 2);
    EXPECT_EQ (controls.inputBox.getText(), "No input");
    // Showing the first item must not write it back, or the rack would lose its choice while a
    // smaller device is in use.
    EXPECT_EQ (rack.input.load(), 7);

    // 1001 is the second input pair, which exists now that there are four inputs. Writing the rack
    // tells nobody, hence the explicit refresh of the boxes.
    rack.input = 1001;
    controls.refreshChannels();
    EXPECT_EQ (controls.inputBox.getText(), "In 3+4");
    EXPECT_EQ (controls.outputBox.getText(), "Out 1+2");
}

TEST_P (RackViewBothTest, PeriodicRefreshRepaintsOnlyTheMeterBands)
{
    addRacks (2);
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    const auto items = shownControls();

    for (auto* item : items)
        item->refreshFromEngine();   // the first tick shows the latency: a whole repaint

    // Gets the pending painting out of the way, so that the areas recorded afterwards come from
    // the refreshes in the loop below.
    window.settle();
    juce::RectangleList<int> bands;

    for (auto* item : items)
    {
        const auto w = item->getWidth(), h = item->getHeight();
        const auto meterBar = [&] (bool output) { return partsOf (main).verticalView ? orvo::layout::stripColumn::meterBar (w, h, output)
                                                                           : orvo::layout::rackRow::meterBar (w, output); };
        // One band spans the input and the output meter, so the gap between the two may be
        // repainted as well.
        const auto band = meterBar (false).getUnion (meterBar (true));
        // The recorded areas are in window coordinates, so the band is converted from the item's
        // own before they are compared.
        bands.add (window.getLocalArea (item, band));
        item->rack.inPeak = 0.7f;
        item->refreshFromEngine();
    }

    const auto& dirty = window.peer().dirty;
    // Without this check the loop below would also pass if nothing had been repainted at all.
    ASSERT_FALSE (dirty.isEmpty());

    for (const auto& area : dirty)
        EXPECT_TRUE (bands.containsRectangle (area)) << area.toString();

    // A fader moved by a scene or remote control repaints the whole row or column.
    window.settle();
    rackOf (*items[0]).gainDb = -30.0f;
    items[0]->refreshFromEngine();
    // What is scrolled out of the viewport is clipped and does not reach the window, so only the
    // visible part of the item can be expected.
    const auto visible = window.getLocalArea (&partsOf (main).viewport, partsOf (main).viewport.getLocalBounds());
    EXPECT_TRUE (dirty.containsRectangle (window.getLocalArea (items[0], items[0]->getLocalBounds()).getIntersection (visible)));
}

// Silence, or a steady level, changes nothing a meter shows: the refresh then paints nothing.
TEST_P (RackViewBothTest, RefreshRepaintsNothingWhileTheMetersShowTheSame)
{
    addRacks (1);
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    const auto items = shownControls();
    // The peak is written before every refresh because the refresh takes it away; a steady signal
    // therefore has to be supplied again on each tick.
    const auto tick = [&] (float peak)
    {
        for (auto* item : items)
        {
            item->rack.inPeak = peak;
            item->refreshFromEngine();
        }
    };

    // The first refresh may repaint for other reasons, such as the latency, so it is done and
    // settled before anything is checked.
    tick (0.0f);
    window.settle();
    // A reference and not a copy, so the later checks see the list as it stands at that moment.
    const auto& dirty = window.peer().dirty;

    tick (0.0f);
    EXPECT_TRUE (dirty.isEmpty()) << "silence";

    tick (0.5f);
    EXPECT_FALSE (dirty.isEmpty()) << "a new level";
    window.settle();

    // The same peak again leaves level and hold at 0.5, so the lit segments and the marker stay
    // where they are.
    tick (0.5f);
    EXPECT_TRUE (dirty.isEmpty()) << "a steady level";

    // Level and hold fall until nothing is lit; from then on nothing is repainted.
    for (int i = 0; i < 150; ++i)
        tick (0.0f);

    // 150 ticks are enough: the hold waits 36, then needs about 59 steps of 10 % from 0.5 to
    // 0.001, or -60 dB, which makes some 95 in all. The level gets there sooner.
    window.settle();
    tick (0.0f);
    EXPECT_TRUE (dirty.isEmpty()) << "silence after the fall";
    // Compares what the meter would show for the remaining small values with a default face, in
    // which nothing is lit.
    EXPECT_EQ (RackControls::meterFace (items[0]->levelIn, items[0]->holdIn).tied(), RackControls::MeterFace().tied());

    // Nothing is painted in a minimised window; the meter shows what changed meanwhile once
    // the window is back.
    window.peer().setMinimised (true);
    tick (0.5f);
    EXPECT_TRUE (dirty.isEmpty()) << "minimised";

    window.peer().setMinimised (false);
    // The peak is the same as in the minimised tick, so the values have not changed since then.
    // The repaint has to come from comparing them with what was last painted.
    tick (0.5f);
    EXPECT_FALSE (dirty.isEmpty()) << "back from minimised";
}

// Rows and columns paint what the window shows beneath them, so that repainting one (its
// meter band, every tick with signal) never repaints the window behind it.
TEST_P (RackViewBothTest, RacksPaintTheWindowBeneathThemselves)
{
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    auto& controls = firstControls();

    // Both states are tried, so that a picture of the background that does not follow MUTE ALL is
    // noticed.
    for (const auto muted : { false, true })
    {
        main.getShow().getEngine().setMuteAll (muted);
        // Lets the main component take up the new mute state before the whole window is painted
        // into the frame for comparison.
        main.refreshTick();
        main.repaint();
        window.settle();

        // Painted alone into an empty frame, where the window paints it.
        const auto area = window.getLocalArea (&controls, controls.getLocalBounds());
        // Starts fully transparent, so a pixel that the controls leave unpainted differs from the
        // window's frame.
        juce::Image alone (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        juce::Graphics g (alone);
        // Puts the controls at their place in the window, so that a background that depends on
        // position lines up; the clip keeps the painting to their own bounds.
        g.setOrigin (area.getPosition());
        g.reduceClipRegion (controls.getLocalBounds());
        controls.paintEntireComponent (g, false);

        // An opaque component promises JUCE that it fills its bounds, and JUCE then leaves out
        // what lies behind it. The pixel comparison below checks that the promise is kept.
        EXPECT_TRUE (controls.isOpaque());
        EXPECT_TRUE (orvo::test::samePixels (alone.getClippedImage (area), window.peer().frame.getClippedImage (area)))
            << (muted ? "muted" : "not muted");
    }
}

// A key press reaches whatever holds the keyboard focus: after a click anywhere in a rack,
// that must never be one of its controls, which would re-route, re-gain or mute it.
TEST_P (RackViewBothTest, ClicksInARackLeaveTheFocusAloneSoKeysChangeNothing)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);
    // Slot 0 needs a plug-in so that its bypass light has something to act on; slot 1 stays empty
    // for its own case.
    main.getShow().getEngine().installPlugin (rack, 0, std::make_unique<orvo::test::TestProcessor>(), {});
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    // Makes the offscreen window count as the focused one, so that a control that wanted the focus
    // could really get it.
    window.peer().focused = true;

    struct Place { const char* what; juce::Component* component; juce::Point<float> position; };
    const Place places[] { { "the rack's plate", &controls, { 6.0f, 50.0f } },
                           { "a slot's bypass light", controls.slots[0], orvo::layout::slot::bypassLight.getCentre() },
                           { "an empty slot", controls.slots[1], { 20.0f, 20.0f } },
                           { "the fader", &controls.gainSlider, controls.gainSlider.getLocalBounds().getCentre().toFloat() },
                           { "MUTE", &controls.muteButton, controls.muteButton.getLocalBounds().getCentre().toFloat() },
                           { "the output box", &controls.outputBox, controls.outputBox.getLocalBounds().getCentre().toFloat() } };

    for (const auto& place : places)
    {
        SCOPED_TRACE (place.what);
        const auto point = window.getLocalPoint (place.component, place.position);
        window.mouse (point, true);
        window.mouse (point, false);
        // Some of these clicks may open a menu. It is closed before the focus is read, so that the
        // keys below do not go to the menu.
        juce::PopupMenu::dismissAllActiveMenus();
        orvo::test::pumpMessages (20);

        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_FALSE (focused != nullptr && (focused == &controls || controls.isParentOf (focused)));

        // Read after the click and not before it, because the click itself may change a value, as
        // on MUTE. Only the keys must change nothing.
        const auto input = rack.input.load(), output = rack.output.load();
        const auto gain = rack.gainDb.load();
        const auto mute = rack.mute.load(), bypass = rack.slots[0]->bypass.load();

        for (const auto key : { juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::leftKey,
                                juce::KeyPress::rightKey, juce::KeyPress::returnKey, juce::KeyPress::spaceKey })
            window.peer().handleKeyPress (juce::KeyPress (key));

        // Lets anything that the keys set off by message happen before the values are compared.
        orvo::test::pumpMessages (20);
        juce::PopupMenu::dismissAllActiveMenus();

        EXPECT_EQ (rack.input.load(), input);
        EXPECT_EQ (rack.output.load(), output);
        EXPECT_EQ (rack.gainDb.load(), gain);
        EXPECT_EQ (rack.mute.load(), mute);
        EXPECT_EQ (rack.slots[0]->bypass.load(), bypass);
    }
}

TEST_F (RackViewTest, RefreshNeverMovesAFaderWhileItIsHeld)
{
    auto& target = row (0);
    orvo::test::OffscreenWindow window (main, orvo::layout::windowWidth, orvo::layout::windowHeight);
    const auto centre = window.getLocalPoint (&target.gainSlider, target.gainSlider.getLocalBounds().getCentre().toFloat());

    window.mouse (centre, true);
    // Proves that the press reached the fader; otherwise the rest would test a fader that nobody
    // holds.
    ASSERT_TRUE (target.gainSlider.isMouseButtonDown());
    // Taken after the press, since pressing may already have moved the thumb.
    const auto held = target.gainSlider.getValue();

    rackOf (target).gainDb = -30.0f;   // a scene recall or a remote command
    target.refreshFromEngine();
    EXPECT_DOUBLE_EQ (target.gainSlider.getValue(), held);

    window.mouse (centre, false);
    // The engine's value was held back, not dropped: the first refresh after the release moves the
    // fader to it.
    target.refreshFromEngine();
    EXPECT_DOUBLE_EQ (target.gainSlider.getValue(), -30.0);
}

//==============================================================================
TEST_F (RackViewTest, RemoveAsksFirstAndIgnoresAStaleAnswer)
{
    // removeElsewhereFirst takes the rack away while the question is open, so that the answer
    // comes for a rack that no longer exists.
    struct Case { const char* name; const char* button; bool removeElsewhereFirst; int racksLeft; };

    for (const auto& c : { Case { "confirmed", "Remove", false, 1 },
                           Case { "cancelled", "Cancel", false, 2 },
                           Case { "stale", "Remove", true, 1 } })
    {
        addRacks (1);
        ASSERT_EQ (main.getShow().getEngine().getRacks().size(), 2);
        // The count alone would not show which rack went, so the first rack's id is kept to prove
        // that it is the one left.
        const auto firstId = main.getShow().getEngine().getRacks()[0]->id;

        // The dialog opens through the message loop, hence the pumping before it is looked for.
        row (1).removeButton.triggerClick();
        orvo::test::pumpMessages (100);
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr) << c.name;
        EXPECT_EQ (alert->getName(), "Remove rack");
        EXPECT_EQ (buttonTexts (*alert), juce::StringArray ({ "Remove", "Cancel" }));

        if (c.removeElsewhereFirst)
        {
            // Removes the very rack the question is about. The Remove pressed below must then find
            // nothing to do, and not take the rack that is left.
            main.getShow().getEngine().removeRack (1);
            main.rebuildRackViews();
        }

        pressButton (*alert, c.button);

        EXPECT_EQ (main.getShow().getEngine().getRacks().size(), c.racksLeft) << c.name;
        EXPECT_EQ (main.getShow().getEngine().getRacks()[0]->id, firstId) << c.name;
        EXPECT_EQ (partsOf (main).rackList.items.size(), main.getShow().getEngine().getRacks().size()) << c.name;

        // The cancelled case leaves two racks behind; going back to one lets the next case start
        // from the same state.
        while (main.getShow().getEngine().getRacks().size() > 1)
            main.getShow().getEngine().removeRack (1);

        main.rebuildRackViews();
    }
}

//==============================================================================
TEST_F (RackViewTest, ConsoleSlotPitchFollowsTheColumnHeight)
{
    main.showVerticalView (true);
    auto& target = column (0);

    namespace columnLayout = orvo::layout::stripColumn;
    const auto w = columnLayout::width;

    // The pitch grows by one pixel for each 8 of height above 670, rounded down, between 34 and
    // 72. At 900: 34 + 230 / 8 = 34 + 28 = 62. At 974 it reaches 72, and 1200 gives no more.
    for (const auto& [height, pitch] : { std::pair { 669, 34 }, { 670, 34 }, { 766, 46 }, { 900, 62 }, { 974, 72 }, { 1200, 72 } })
    {
        target.setSize (w, height);
        // A gap of 2 pixels is left between slots, so the height is the pitch less 2.
        EXPECT_EQ (target.slots[0]->getHeight(), pitch - 2) << height;
        EXPECT_EQ (target.slots[1]->getY() - target.slots[0]->getY(), pitch) << height;
        EXPECT_EQ (target.slots[7]->getBounds(), columnLayout::slot (7, pitch, w)) << height;
    }

    // The column still has the last height of the loop, 1200, which is what the expected
    // rectangles are computed for.
    EXPECT_EQ (target.gainSlider.getBounds(), columnLayout::gainSlider (1200));
    EXPECT_EQ (target.soloButton.getBounds(), columnLayout::soloButton (w, 1200));
    EXPECT_EQ (target.muteButton.getWidth(), target.soloButton.getWidth()) << "MUTE and SOLO share the width";
    // The wheel is off here but on in the rows; the console lies in a view that scrolls sideways.
    EXPECT_FALSE (target.gainSlider.isScrollWheelEnabled());
    // The console fader is skewed: midPointDb sits at half its length, whatever the ends of the
    // range.
    EXPECT_NEAR (target.gainSlider.valueToProportionOfLength (orvo::fader::midPointDb), 0.5, 1.0e-9) << "the fader scale's middle";
}

TEST_F (RackViewTest, ConsoleWithoutRacksShowsOnlyTheAddButton)
{
    // The rack goes before the console is shown, so the strip list is laid out for zero columns.
    main.getShow().getEngine().removeRack (0);
    main.showVerticalView (true);

    EXPECT_EQ (partsOf (main).stripList->getWidth(), orvo::layout::stripList::width (0));
    EXPECT_EQ (partsOf (main).stripList->addButton.getBounds(), orvo::layout::stripList::addButton (0));
}

TEST_F (RackViewTest, AddingARackInTheConsoleScrollsToItsColumn)
{
    main.showVerticalView (true);
    // Together with the rack from the start this makes nine columns; the click on the add button
    // brings the tenth.
    addRacks (8);

    partsOf (main).stripList->addButton.triggerClick();
    orvo::test::pumpMessages (50);

    ASSERT_EQ (partsOf (main).stripList->items.size(), 10);
    EXPECT_EQ (partsOf (main).stripList->getWidth(), orvo::layout::stripList::width (10));
    // The total width less the visible width is the furthest the view can scroll, which brings the
    // last column fully into sight.
    EXPECT_EQ (partsOf (main).viewport.getViewPositionX(), partsOf (main).stripList->getWidth() - partsOf (main).viewport.getViewWidth());
    // If all columns fitted in the window, the position above would be 0 without any scrolling.
    EXPECT_GT (partsOf (main).viewport.getViewPositionX(), 0);
}

// Beside the latency pill: the share of the chunk's duration the rack took, in whole
// percent, refreshed every half second, red above half of it.
TEST_P (RackViewBothTest, LoadReadOutShowsTheRacksShareOfTheChunkAndTurnsRedAboveHalf)
{
    auto& controls = firstControls();
    auto& rack = rackOf (controls);
    const auto w = controls.getWidth(), h = controls.getHeight();
    const auto area = GetParam() ? orvo::layout::stripColumn::loadArea (w, h) : orvo::layout::rackRow::loadArea (w);
    const auto ticksPerRefresh = orvo::refreshTicks (RackControls::loadRefreshMs);

    // Records one chunk of a single sample that took the given share of that sample's duration. At
    // 48 kHz a sample lasts 20.8 microseconds, so 0.5 stands for about 10.4. The reset keeps
    // earlier cases out of the figure.
    const auto setLoad = [&] (double share)
    {
        rack.processingTime.reset();
        rack.processingTime.add (std::chrono::duration_cast<orvo::LoadMeter::Clock::duration> (
                                     std::chrono::duration<double> (share / main.getShow().getEngine().getSampleRate())), 1);
    };

    const auto showsRed = [&]
    {
        const auto image = controls.createComponentSnapshot (area);

        // Searches the whole read-out, as the position of the digits depends on the text; the
        // tolerance of 40 accepts the soft edges of thin strokes.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (orvo::test::coloursMatch (image.getPixelAt (x, y), orvo::colours::red, 40))
                    return true;

        return false;
    };

    // Runs one full period, so the cases below begin right after a refresh of the figure and can
    // count their ticks from there.
    for (int i = 0; i < ticksPerRefresh; ++i)
        controls.refreshFromEngine();

    EXPECT_FALSE (controls.shownLoad.has_value()) << "nothing before the rack has run";

    struct Case { double share; int percent; bool red; };

    // Exactly half is not yet red, and the figure stops at 1000 percent: a share of 40 would be
    // 4000.
    for (const auto& c : { Case { 0.123, 12, false }, Case { 0.5, 50, false }, Case { 0.62, 62, true }, Case { 40.0, 1000, true } })
    {
        const auto before = controls.shownLoad;
        setLoad (c.share);

        // Stops one tick short of the period to show that the old figure stays; the next refresh
        // brings the new one.
        for (int i = 0; i < ticksPerRefresh - 1; ++i)
            controls.refreshFromEngine();

        EXPECT_EQ (controls.shownLoad, before) << "not before half a second";
        controls.refreshFromEngine();
        EXPECT_EQ (controls.shownLoad, c.percent);
        EXPECT_EQ (showsRed(), c.red) << c.percent;
    }

    EXPECT_EQ (RackControls::loadText (62), "62%");
    // No figure gives an empty text, not 0%, so a rack that has not run shows nothing.
    EXPECT_EQ (RackControls::loadText ({}), "");
}
