// Painting of everything in the main window that is not a child component.

#include "ImageUnderClip.h"
#include "InsetPlate.h"
#include "Layout.h"
#include "MainComponent.h"
#include "Palette.h"

#include <vector>

namespace
{
// Draws the main window in layers, from the metal background up to the scene help, out of texts
// and states that other code keeps up to date. The free functions draw shapes at places given by
// the layout, and the member functions add what depends on the engine, the scenes and the cached
// texts. The metal is computed for one window size and kept as an image, so a repaint does not
// compute it again. paintBackdrop repeats the metal and the mute tint for a descendant, so a
// change to either in paint belongs there too.
const juce::String titleText { "ORVO RACK" };
const juce::String subtitleText { "LIVE PLUG-IN HOST  /  ORVO DESIGN" };
const juce::String scenesHeading { "SCENES" };
const juce::String timecodeHeading { "TIMECODE" };
const juce::String sceneHelpText { "Set up your plug-ins, then press STORE NEW.\n"
                                   "Recall a scene with a click, PREV / NEXT, or a MIDI Program Change (PC 0 = scene 1)." };

const juce::Colour screenBezel { 0xff4d5258 };
const juce::Colour screenGlass { 0xff1b2026 };
// Shared by the status line and the digits of running timecode, so a new value changes both
// screens.
const juce::Colour screenInk { 0xff8fe3c4 };
const juce::Colour screenWarning { 0xffff8a73 };

constexpr int headerHeight = orvo::layout::header::height;
constexpr float scenePanelInset = (float) orvo::layout::scenePanel::inset;

/** The brightness of one texture pixel relative to the base colour: a vertical gradient,
    darker edges, grain, the row's streak and now and then a bright speck. */
float metalShade (float fx, float fy, float grain, float speck, float rowNoise)
{
    // With fx and fy between 0 and 1 the factor stays close to 1. In the top left corner the
    // gradient adds 0.055 * 0.5 = 0.0275 and the edge term takes 0.07 * (0.35 + 0.405) = 0.053, so
    // a middling grain of 0.5 and no streak give about 0.975. A speck below 0.002 turns up in
    // about one pixel of 500.
    return 1.0f + 0.055f * (0.5f - fy)
                - 0.07f * (1.4f * (fx - 0.5f) * (fx - 0.5f) + 2.0f * (fy - 0.45f) * (fy - 0.45f))
                + 0.035f * (grain - 0.5f)
                + 0.06f * rowNoise
                + (speck < 0.002f ? 0.02f : 0.0f);
}

void drawFrame (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // Both strokes share the top pixel row: the light line goes down first and the dark outline
    // then tones it down. The line starts at 0 and not at the corner of the bounds, so the bounds
    // must begin at the origin, as paint's local bounds do.
    g.setColour (orvo::withAlphaByte (orvo::metal::highlight, 0xb2));
    g.drawLine (0.0f, 0.5f, (float) bounds.getWidth(), 0.5f, 1.0f);

    g.setColour (orvo::withAlphaByte (juce::Colours::black, 0x38));
    g.drawRect (bounds, 1);
}

void drawTitle (juce::Graphics& g)
{
    g.setColour (orvo::colours::text);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText (titleText, orvo::layout::header::title, juce::Justification::centredLeft, true);

    g.setColour (orvo::colours::orvo);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (subtitleText, orvo::layout::header::subtitle, juce::Justification::centredLeft, true);
}

/** The dark screen of the header and of the scene panel: a bezel with the glass inside. */
void drawScreen (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The glass lies on top of a full plate, so three pixels of the plate remain as the rim. Its
    // smaller radius keeps that rim about even round the corners.
    g.setColour (screenBezel);
    g.fillRoundedRectangle (area, 7.0f);

    g.setColour (screenGlass);
    g.fillRoundedRectangle (area.reduced (3.0f), 5.0f);
}

void drawHeading (juce::Graphics& g, const juce::String& text, float left, float markerY,
                  juce::Rectangle<float> textArea, float fontHeight)
{
    g.setColour (orvo::colours::accent);
    // The radius is half the height, which makes the marker a pill. It ends at left + 32, six
    // pixels before the text areas that both callers start at left + 38.
    g.fillRoundedRectangle ({ left + 14.0f, markerY, 18.0f, 4.0f }, 2.0f);

    g.setColour (orvo::colours::text);
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

void drawScenePanel (juce::Graphics& g, int width, int height)
{
    const auto left = (float) width - scenePanelInset;

    // The plate has to come before the heading, which is drawn on top of it.
    orvo::drawInsetPlate (g, orvo::layout::scenePanel::plate (width, height));
    drawHeading (g, scenesHeading, left, 88.0f, { left + 38.0f, 81.0f, 120.0f, 18.0f }, 12.0f);
}

void drawMuteTint (juce::Graphics& g, int width, int height)
{
    g.setColour (orvo::withAlphaByte (orvo::colours::red, 0x1f));
    // The tint starts below the header, so the title and the status screen keep their colours. In
    // a window lower than the header the height becomes 0 instead of negative.
    g.fillRect (0, headerHeight, width, juce::jmax (0, height - headerHeight));
}

void drawSceneHelp (juce::Graphics& g, int width)
{
    g.setColour (orvo::colours::dim);
    g.setFont (juce::Font (11.0f));
    g.drawFittedText (sceneHelpText, orvo::layout::scenePanel::helpText (width), juce::Justification::topLeft, 5);
}

juce::Colour timecodeDigitColour (orvo::timecode::Status status)
{
    // There is no default case, so a compiler can warn when a status is added. No signal leaves
    // the switch and gets the faint white below it.
    switch (status)
    {
        case orvo::timecode::Status::running:  return screenInk;
        case orvo::timecode::Status::stopped:  return orvo::colours::amber;
        case orvo::timecode::Status::noSignal: break;
    }

    return orvo::withAlphaByte (juce::Colours::white, 0x4c);
}
} // namespace

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // The order is the stacking order: the metal covers the whole area and so must be first, and
    // the tint comes before the scene panel and the timecode screen so that it does not colour
    // them.
    paintMetalBackground (g);
    drawFrame (g, getLocalBounds());
    drawTitle (g);
    paintStatusScreen (g);

    if (engine.isMuteAllOn())
        drawMuteTint (g, getWidth(), getHeight());

    drawScenePanel (g, getWidth(), getHeight());
    paintTimecodeScreen (g);

    if (showScenes.sceneCount() == 0)
        drawSceneHelp (g, getWidth());
}

// The same drawing as paint's under the viewport, where nothing else of this component shows.
void MainComponent::paintBackdrop (juce::Graphics& g, const juce::Component& descendant)
{
    const juce::Graphics::ScopedSaveState saved (g);
    // Moves the origin so that this component's corner lands where it really is as seen from the
    // descendant. For a descendant at (40, 120) the origin becomes (-40, -120), and the texture
    // runs on without a seam. The saved state puts the caller's origin back.
    g.setOrigin (-getLocalPoint (&descendant, juce::Point<int>()));
    paintMetalBackground (g);

    if (engine.isMuteAllOn())
        drawMuteTint (g, getWidth(), getHeight());
}

juce::Image MainComponent::buildMetalTexture (int width, int height)
{
    // The image is not cleared on creation, so the loops below must write every pixel. The fixed
    // seed makes the same size give the same pattern again, as long as the order of the random
    // draws is kept.
    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Random random (7);

    std::vector<float> rowNoise ((size_t) height);
    float noise = 0.0f;

    for (auto& row : rowNoise)
    {
        // Each row keeps 82 % of the one before and adds at most 0.09 either way, so neighbouring
        // rows resemble each other and form soft streaks. The value cannot pass 0.09 / 0.18 = 0.5,
        // which limits the streak in metalShade to 0.03.
        noise = noise * 0.82f + (random.nextFloat() - 0.5f) * 0.18f;
        row = noise;
    }

    const auto base = orvo::metal::base;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto fy = (float) y / (float) height;

        for (int x = 0; x < width; ++x)
        {
            const auto grain = random.nextFloat();
            const auto speck = random.nextFloat();
            const auto v = metalShade ((float) x / (float) width, fy, grain, speck, rowNoise[(size_t) y]);

            pixels.setPixelColour (x, y, juce::Colour::fromFloatRGBA (base.getFloatRed() * v,
                                                                      base.getFloatGreen() * v,
                                                                      base.getFloatBlue() * v, 1.0f));
        }
    }

    return image;
}

void MainComponent::paintMetalBackground (juce::Graphics& g)
{
    // Twice the resolution, so that the grain stays sharp on high-density screens.
    constexpr int density = 2;
    // At least one pixel each way, since an image needs a size above zero. A window of 1200 x 800
    // gets a texture of 2400 x 1600.
    const auto width = juce::jmax (1, density * getWidth());
    const auto height = juce::jmax (1, density * getHeight());

    if (metalTexture.isNull() || metalTexture.getWidth() != width || metalTexture.getHeight() != height)
    {
        metalTexture = buildMetalTexture (width, height);
        // The small copy was made from the old texture. Without this reset a resized window would
        // go on drawing it at the old size.
        metalTextureAtOneToOne = {};
    }

    // On a screen of normal density, scaling the texture down again under every repainted
    // pixel was most of the cost of a refresh tick: draw a copy scaled once instead.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() < 1.5f)
    {
        if (metalTextureAtOneToOne.isNull())
            metalTextureAtOneToOne = metalTexture.rescaled (getWidth(), getHeight(), juce::Graphics::highResamplingQuality);

        orvo::drawImageUnderClip (g, metalTextureAtOneToOne, 1.0f);
        return;
    }

    orvo::drawImageUnderClip (g, metalTexture, (float) density);
}

void MainComponent::paintStatusScreen (juce::Graphics& g)
{
    const auto area = statusArea.toFloat();
    drawScreen (g, area);

    // A notice in statusText takes the place of the blocked-input message in statusLine, so the
    // warning colour is held back while the notice shows.
    g.setColour (micBlocked && statusText.isEmpty() ? screenWarning : screenInk);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawFittedText (statusLine, area.reduced (12.0f, 0.0f).toNearestInt(), juce::Justification::centred, 1, 0.8f);
}

void MainComponent::paintTimecodeScreen (juce::Graphics& g)
{
    const auto area = tcArea.toFloat();
    const auto left = (float) getWidth() - scenePanelInset;
    const auto x = area.getX(), y = area.getY(), width = area.getWidth();

    drawHeading (g, timecodeHeading, left, y - 16.0f, { left + 38.0f, y - 23.0f, 120.0f, 16.0f }, 11.0f);
    drawScreen (g, area);

    // The colour is worked out at paint time, whereas tcText comes from the last refresh. A change
    // of status also changes the word in tcStatus, and that is what gets this area repainted.
    g.setColour (timecodeDigitColour (engine.getTimecodeReader().statusAt (timecodeClockMs())));
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 25.0f, juce::Font::bold));
    g.drawText (tcText, juce::Rectangle<float> (x, y + 4.0f, width, 34.0f), juce::Justification::centred, true);

    // One row serves two texts, the state at the left and the next scene at the right. The width
    // is held at 0 or more when the area is narrower than the two margins of 10.
    const juce::Rectangle<float> statusRow { x + 10.0f, y + 36.0f, juce::jmax (0.0f, width - 20.0f), 12.0f };
    g.setFont (juce::Font (9.5f, juce::Font::bold));

    g.setColour (orvo::withAlphaByte (juce::Colours::white, 0x99));
    g.drawText (tcStatus, statusRow, juce::Justification::centredLeft, true);

    g.setColour (showScenes.isChaseOn() ? orvo::colours::green.brighter (0.4f) : orvo::withAlphaByte (juce::Colours::white, 0x59));
    g.drawText (nextText, statusRow, juce::Justification::centredRight, true);
}
