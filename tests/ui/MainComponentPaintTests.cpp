/*
 * Paints a MainComponent into images and compares pixels with the colours expected for each state.
 * No window is opened and no messages are pumped: a test sets state through partsOf or the engine,
 * calls paintOwn() and samples the image. Text is judged by its most inked pixel in an area,
 * measured against the screen's glass colour or against another paint. The metal texture is kept
 * between paints, so the first paint at a size also builds it.
 */
#include "engine/TimecodeReader.h"
#include "support/MainComponentAccess.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "ui/MainComponent.h"
#include "ui/Palette.h"
#include "ui/Layout.h"

using orvo::test::partsOf;

namespace
{
// The expected screen colours are written out here, so a change to the painted ones makes a test
// fail. screenGlass is also the background that ink is measured against.
const juce::Colour screenGlass { 0xff1b2026 };
const juce::Colour screenInk { 0xff8fe3c4 };
const juce::Colour screenWarning { 0xffff8a73 };

/** A main component with a settings folder of its own, just wide enough for the whole header. */
class MainComponentPaint : public testing::Test
{
protected:
    void SetUp() override
    {
        main->setSize (1400, 600);
    }

    /** What the component's own paint draws (no children), optionally only inside a clip. */
    juce::Image paintOwn (juce::Rectangle<int> clip = {})
    {
        juce::Image image (juce::Image::RGB, main->getWidth(), main->getHeight(), true);
        juce::Graphics g (image);

        // An empty rectangle stands for no clip; passed on, it would clip everything away.
        if (! clip.isEmpty())
            g.reduceClipRegion (clip);

        main->paint (g);
        return image;
    }

    // Declared in this order so that the main component goes before its settings folder.
    orvo::test::ScopedConfigHome configHome;
    std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
};
} // namespace

//==============================================================================
TEST_F (MainComponentPaint, TextureIsBuiltOncePerSizeAndAlwaysTheSame)
{
    paintOwn();
    const auto* first = partsOf (*main).metalTexture.getPixelData();
    ASSERT_NE (first, nullptr);
    // The texture has two pixels per point in each direction, so 1400 x 600 gives 2800 x 1200.
    EXPECT_EQ (partsOf (*main).metalTexture.getBounds(), juce::Rectangle<int> (2800, 1200));
    // A deep copy with pixels of its own; a plain Image copy would share the texture's.
    const auto firstPixels = partsOf (*main).metalTexture.createCopy();

    paintOwn();
    EXPECT_EQ (partsOf (*main).metalTexture.getPixelData(), first) << "same size, same texture";

    main->setSize (1401, 600);
    paintOwn();
    EXPECT_NE (partsOf (*main).metalTexture.getPixelData(), first);
    EXPECT_EQ (partsOf (*main).metalTexture.getBounds(), juce::Rectangle<int> (2802, 1200));

    main->setSize (1400, 600);
    paintOwn();
    // Equal pixels after a rebuild show that the noise starts again from the same seed each time.
    EXPECT_TRUE (orvo::test::samePixels (partsOf (*main).metalTexture, firstPixels)) << "a rebuild at the same size";
}

TEST_F (MainComponentPaint, TextureIsLightBrushedMetalFromTheSeededGenerator)
{
    paintOwn();
    const auto& texture = partsOf (*main).metalTexture;
    const auto width = texture.getWidth(), height = texture.getHeight();

    // The first draw starts the row noise, the two after all rows' draws shade pixel (0, 0).
    juce::Random random (7);
    // Replays the texture's random draws, so their order matters: one for each of the 1200 rows,
    // then two per pixel. Pixel (0, 0) uses draw 1 for its row and draws 1201 and 1202 for itself;
    // the loop skips the 1199 between.
    const auto rowNoise = (random.nextFloat() - 0.5f) * 0.18f;

    for (int row = 1; row < height; ++row)
        random.nextFloat();

    const auto grain = random.nextFloat(), speck = random.nextFloat();
    // In this corner the fixed terms come to 1 + 0.0275 - 0.05285 = 0.97465. Grain shifts that by
    // at most 0.0175 and the row noise by 0.0054, so the factor lies between about 0.952 and
    // 0.998, plus 0.02 for a rare speck.
    const auto v = 1.0f + 0.055f * 0.5f - 0.07f * (1.4f * 0.25f + 2.0f * 0.45f * 0.45f)
                 + 0.035f * (grain - 0.5f) + 0.06f * rowNoise + (speck < 0.002f ? 0.02f : 0.0f);
    const auto base = orvo::metal::base;
    const juce::Colour expected ((juce::uint8) juce::roundToInt ((float) base.getRed() * v),
                                 (juce::uint8) juce::roundToInt ((float) base.getGreen() * v),
                                 (juce::uint8) juce::roundToInt ((float) base.getBlue() * v));
    EXPECT_TRUE (orvo::test::coloursMatch (texture.getPixelAt (0, 0), expected, 1));

    const auto meanBrightness = [&texture] (juce::Rectangle<int> area)
    {
        double sum = 0.0;

        for (int y = area.getY(); y < area.getBottom(); y += 3)
            for (int x = area.getX(); x < area.getRight(); x += 3)
                sum += texture.getPixelAt (x, y).getBrightness();

        // The divisor rounds up to match the steps of three: a width of 1400 samples x 0 to 1398,
        // which is 467 pixels, and (1400 + 2) / 3 is 467.
        return sum / (double) ((area.getWidth() + 2) / 3 * ((area.getHeight() + 2) / 3));
    };

    // Top and bottom share the middle half of the columns, so the darker sides affect neither more
    // than the other. Centre and left edge share rows 480 to 719, which cancels the fade from top
    // to bottom.
    const auto top = meanBrightness ({ width / 4, 0, width / 2, height / 10 });
    const auto bottom = meanBrightness ({ width / 4, height * 9 / 10, width / 2, height / 10 });
    const auto centre = meanBrightness ({ width * 2 / 5, height * 2 / 5, width / 5, height / 5 });
    const auto leftEdge = meanBrightness ({ 0, height * 2 / 5, width / 20, height / 5 });

    EXPECT_GT (top, bottom) << "brighter at the top";
    EXPECT_GT (centre, leftEdge) << "darker towards the edges";
    EXPECT_GT (bottom, 0.7) << "a light surface";
}

//==============================================================================
TEST_F (MainComponentPaint, StatusTextIsWarningColouredOnlyForTheMicrophoneWithoutNotice)
{
    struct Case { bool micBlocked; const char* notice; juce::Colour expected; };

    // A notice wins over the blocked microphone: in the third case micBlocked is still true, yet
    // the line has the normal ink.
    for (const auto& c : { Case { false, "", screenInk },
                           Case { true, "", screenWarning },
                           Case { true, "Skipped (no response): Broken", screenInk } })
    {
        partsOf (*main).micBlocked = c.micBlocked;
        partsOf (*main).statusText = c.notice;
        // The drawn line is the same in each case, so only its colour can differ.
        partsOf (*main).statusLine = "HHHHHHHH";

        const auto image = paintOwn();
        const auto glass = partsOf (*main).statusArea.reduced (4);
        EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (image, glass, screenGlass), c.expected, 3))
            << "micBlocked " << c.micBlocked << ", notice \"" << c.notice << "\"";
    }

    partsOf (*main).statusLine.clear();
    const auto image = paintOwn();
    EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (image, partsOf (*main).statusArea.reduced (6), screenGlass), screenGlass, 0))
        << "an empty line draws only the screen";
}

TEST_F (MainComponentPaint, TimecodeDigitsShowRunningStoppedOrNoSignal)
{
    struct Case { juce::uint32 ageMs; bool framesDecoded; juce::Colour expected; };
    const auto noSignal = screenGlass.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x4c));

    auto& reader = main->getShow().getEngine().getTimecodeReader();
    partsOf (*main).tcText = "10:00:00:00";

    // A clock that stands still, so that the age the paint sees is exact however slow it runs.
    const juce::uint32 now = 500000;
    partsOf (*main).timecodeClockMs = [now] { return now; };
    // The strip covers rows 4 to 33 of the timecode screen, above the next-scene text that starts
    // at row 36.
    const auto digits = partsOf (*main).tcArea.withTrimmedTop (4).withHeight (30).reduced (4, 0);

    // The ages sit on both sides of each limit: below 250 ms is running, 250 to 2999 is stopped,
    // and 3000 or more is no signal. Without decoded frames the age does not matter, so 250 ms is
    // dim there instead of amber.
    for (const auto& c : { Case { 249, true, screenInk },
                           Case { 250, true, orvo::colours::amber },
                           Case { 2999, true, orvo::colours::amber },
                           Case { 3000, true, noSignal },
                           Case { 250, false, noSignal } })
    {
        reader.frameCount = c.framesDecoded ? 1200 : 0;
        // An age of 249 puts the last frame at 500000 - 249 = 499751.
        reader.lastFrameMs = (int) (now - c.ageMs);
        const auto image = paintOwn (partsOf (*main).tcArea);
        EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (image, digits, screenGlass), c.expected, 3))
            << c.ageMs << " ms, frames decoded " << c.framesDecoded;
    }

    reader.lastFrameMs = 0;
    reader.frameCount = 1200;
    const auto image = paintOwn (partsOf (*main).tcArea);
    EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (image, digits, screenGlass), noSignal, 3)) << "no frame ever";
}

TEST_F (MainComponentPaint, NextSceneTextIsGreenOnlyWhileChasing)
{
    // Emptied so that no status text can add ink to the row sampled below.
    partsOf (*main).tcStatus.clear();
    partsOf (*main).nextText = "HHHHHHHHHHHH";
    const juce::Rectangle<int> row { partsOf (*main).tcArea.getRight() - 120, partsOf (*main).tcArea.getY() + 36, 110, 12 };

    for (auto chasing : { false, true })
    {
        main->getShow().getScenes().setChaseOn (chasing);
        const auto expected = chasing ? orvo::colours::green.brighter (0.4f)
                                      : screenGlass.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (paintOwn (partsOf (*main).tcArea), row, screenGlass), expected, 6))
            << "chasing " << chasing;
    }
}

//==============================================================================
TEST_F (MainComponentPaint, MuteTintCoversOnlyTheWorkAreaBelowTheHeader)
{
    const auto unmuted = paintOwn();
    main->getShow().getEngine().setMuteAll (true);
    const auto muted = paintOwn();

    for (int y = 0; y < orvo::layout::header::height; ++y)
        for (int x = 0; x < main->getWidth(); x += 7)
            ASSERT_EQ (muted.getPixelAt (x, y), unmuted.getPixelAt (x, y)) << x << ", " << y;

    const auto tint = orvo::colours::red.withAlpha ((juce::uint8) 0x1f);

    // The first point lies on the first row below the header and the last on the bottom row of
    // 600, so both ends of the tint are covered.
    for (auto point : { juce::Point<int> (100, orvo::layout::header::height), juce::Point<int> (400, 300), juce::Point<int> (500, 599) })
        EXPECT_TRUE (orvo::test::coloursMatch (muted.getPixelAt (point.x, point.y),
                                          unmuted.getPixelAt (point.x, point.y).overlaidWith (tint)))
            << point.toString();

    // The plate is drawn over the tint, so the exact overlay does not apply here. Red minus blue
    // is compared instead, and has to grow by more than 5.
    const auto panel = muted.getPixelAt (main->getWidth() - 60, 90), clear = unmuted.getPixelAt (main->getWidth() - 60, 90);
    EXPECT_GT ((int) panel.getRed() - (int) panel.getBlue(), (int) clear.getRed() - (int) clear.getBlue() + 5)
        << "the scene panel is tinted under its plate";
}

TEST_F (MainComponentPaint, HelpTextShowsOnlyWhileThereAreNoScenes)
{
    const auto help = orvo::layout::scenePanel::helpText (main->getWidth());
    const auto without = paintOwn();

    main->getShow().getEngine().getScenes().appendChild (juce::ValueTree ("SCENE"), nullptr);
    const auto with = paintOwn();

    // The text lies on brushed metal, which has no single background colour, so its ink is
    // measured against the paint without the text.
    EXPECT_TRUE (orvo::test::coloursMatch (orvo::test::mostInkedPixel (without, help, {}, with), orvo::colours::dim, 3));

    int changedElsewhere = 0;

    for (int y = 0; y < without.getHeight(); ++y)
        for (int x = 0; x < without.getWidth(); ++x)
            if (! help.contains (x, y) && without.getPixelAt (x, y) != with.getPixelAt (x, y))
                ++changedElsewhere;

    EXPECT_EQ (changedElsewhere, 0);

    main->getShow().getEngine().getScenes().removeAllChildren (nullptr);
    // An exact match is possible because the size has not changed, so the metal behind the text is
    // the same.
    EXPECT_TRUE (orvo::test::samePixels (paintOwn(), without)) << "back after the last scene goes";
}
