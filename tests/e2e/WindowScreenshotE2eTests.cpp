// The main window as the user sees it: the rack rows, then the console after a click on
// DESIGN, with plug-ins restored from the autosaved session and a rack added by a click;
// a tooltip, and a tool window that stays above the main window. The screenshots stay in
// the test's artefact folder for a look by eye.

#include "e2e/Harness.h"
#include "support/PixelChecks.h"
#include "support/ScopedConfigHome.h"
#include "ui/Layout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct PluginPlacement
{
    int rack, slot;
    const char* uri;
    bool bypass;
};

const PluginPlacement placements[] = { { 0, 0, "http://drobilla.net/plugins/mda/Delay", false },
                                       { 0, 1, "http://gareus.org/oss/lv2/fil4#stereo", false },
                                       { 0, 3, "http://drobilla.net/plugins/mda/Ambience", true },
                                       { 1, 0, "http://lsp-plug.in/plugins/lv2/comp_delay_x2_stereo", false },
                                       { 1, 5, "http://gareus.org/oss/lv2/nodelay", false } };

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

/** A session of two racks with plug-ins in several slots, one of them bypassed. */
juce::ValueTree twoRackSession()
{
    juce::ValueTree session ("ORVORACK");
    session.setProperty ("version", 1, nullptr);
    session.setProperty ("muteAll", false, nullptr);

    for (int r = 0; r < 2; ++r)
    {
        juce::ValueTree rack ("RACK");
        rack.setProperty ("id", r + 1, nullptr);
        rack.setProperty ("name", r == 0 ? "Vocals" : "Guitar", nullptr);
        rack.setProperty ("input", r, nullptr);
        rack.setProperty ("output", 0, nullptr);
        rack.setProperty ("gain", r == 0 ? -6.0 : 3.5, nullptr);
        rack.setProperty ("mute", false, nullptr);
        rack.setProperty ("solo", r == 1, nullptr);

        for (const auto& placement : placements)
        {
            if (placement.rack != r)
                continue;

            const auto description = describeLv2 (placement.uri);
            juce::ValueTree slot ("SLOT");
            slot.setProperty ("bypass", placement.bypass, nullptr);
            slot.setProperty ("uid", description.createIdentifierString(), nullptr);
            slot.setProperty ("index", placement.slot, nullptr);
            slot.appendChild (juce::ValueTree::fromXml (*description.createXml()), nullptr);
            rack.appendChild (slot, nullptr);
        }

        session.appendChild (rack, nullptr);
    }

    session.appendChild (juce::ValueTree ("SCENES"), nullptr);
    return session;
}

/** The settings of a host that has scanned the plug-ins of the session. */
bool writeSettingsKnowing (const juce::ValueTree& session, const juce::File& settingsFile)
{
    juce::KnownPluginList known;

    for (const auto& rack : session)
        for (const auto& slot : rack)
            if (juce::PluginDescription description; description.loadFromXml (*slot.getChildWithName ("PLUGIN").createXml()))
                known.addType (description);

    return orvo::test::writeSettingsFile (settingsFile, [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", known.createXml().get());
    });
}

juce::Image screenshotOf (orvo::e2e::Session& session, unsigned long window, const juce::String& name)
{
    const auto file = session.getArtefactFolder().getChildFile (name + ".png");
    session.runOnDisplay ({ "import", "-window", juce::String (window), file.getFullPathName() }, 20000);
    return juce::ImageFileFormat::loadFrom (file);
}

// Where the views sit in the window: the viewport's top left corner.
const auto viewX = orvo::layout::racks::origin.x, viewY = orvo::layout::racks::origin.y;

const juce::Colour stripes[] = { juce::Colour (0xffd9601e), juce::Colour (0xff2f8fd8), juce::Colour (0xff1fa855) };
} // namespace

TEST (E2eWindowScreenshots, RowsAndConsoleShowTheRacksAndTheirPlugins)
{
    const auto autosave = twoRackSession();
    ASSERT_EQ (autosave.getChild (0).getNumChildren(), 3) << "the LV2 plug-ins of the session are not installed";

    orvo::e2e::Session session;
    ASSERT_TRUE (session.getSettingsFolder().createDirectory());
    ASSERT_TRUE (autosave.createXml()->writeTo (session.getAutosaveFile()));
    ASSERT_TRUE (writeSettingsKnowing (autosave, session.getSettingsFile()));

    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u) << "no window \"Orvo Rack\" appeared";

    // The plug-ins load asynchronously: the first slot turns from an empty place into a
    // card with a dark header band (below the maker's name, above the accent line).
    const auto firstSlot = orvo::layout::rackRow::slotsOrigin;
    const auto pluginCardShows = [&]
    {
        const auto shot = screenshotOf (session, window, "rows");
        return shot.isValid() && shot.getPixelAt (viewX + firstSlot.x + 40, viewY + firstSlot.y + 21).getBrightness() < 0.35f;
    };
    EXPECT_TRUE (orvo::e2e::waitUntil (pluginCardShows, 20000, 250)) << "the first plug-in never showed";

    // A third rack comes from "+  ADD RACK", under the two rows.
    const auto addButton = orvo::layout::rackList::addButton (2) + orvo::layout::racks::origin;
    ASSERT_TRUE (session.clickInWindow (window, addButton.getCentreX(), addButton.getCentreY()));
    juce::Thread::sleep (1000);

    const auto rows = screenshotOf (session, window, "rows");
    ASSERT_TRUE (rows.isValid());

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (orvo::test::coloursMatch (rows.getPixelAt (viewX + 5, viewY + orvo::layout::rackRow::height * i + 60), stripes[i], 40)) << "row " << i + 1 << "'s stripe";

    // DESIGN switches to the console.
    const auto design = orvo::layout::header::designButton.getCentre();
    ASSERT_TRUE (session.clickInWindow (window, design.x, design.y));
    juce::Thread::sleep (1500);

    const auto console = screenshotOf (session, window, "console");
    ASSERT_TRUE (console.isValid());

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (orvo::test::coloursMatch (console.getPixelAt (viewX + orvo::layout::stripColumn::width * i + 17, viewY + 29), stripes[i], 24)) << "column " << i + 1 << "'s badge";

    EXPECT_TRUE (session.isHostRunning());
}

TEST (E2eWindowScreenshots, TooltipsShowAndToolWindowsStayAboveTheMainWindow)
{
    orvo::e2e::Session session;
    session.startHost();
    const auto window = session.waitForHostWindow();
    ASSERT_NE (window, 0u) << "no window \"Orvo Rack\" appeared";

    // Hovering DESIGN shows its tip, a dark box under the pointer; the tip is a window of its
    // own, so it is looked for on the whole screen.
    const auto movePointer = [&] (int x, int y)
    {
        session.runOnDisplay ({ "xdotool", "mousemove", "--window", juce::String (window), juce::String (x), juce::String (y) });
        juce::StringPairArray location;

        for (auto& line : juce::StringArray::fromLines (session.runOnDisplay ({ "xdotool", "getmouselocation", "--shell" }).output))
            location.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        return juce::Point<int> (location["X"].getIntValue(), location["Y"].getIntValue());
    };

    const auto pointerOnDesign = movePointer (775 + 36, 16 + 14);
    const juce::Rectangle<int> underDesign (pointerOnDesign.x - 150, pointerOnDesign.y + 18, 300, 50);
    const auto darkPixelsUnderDesign = [&] (const juce::String& name)
    {
        const auto shot = juce::ImageFileFormat::loadFrom (session.takeScreenshot (name));
        int dark = 0;

        for (int y = underDesign.getY(); y < underDesign.getBottom(); ++y)
            for (int x = underDesign.getX(); x < underDesign.getRight(); ++x)
                dark += shot.isValid() && shot.getPixelAt (x, y).getBrightness() < 0.25f ? 1 : 0;

        return dark;
    };

    movePointer (600, 500);
    juce::Thread::sleep (500);
    const auto darkBefore = darkPixelsUnderDesign ("no-tooltip");
    const auto design = orvo::layout::header::designButton.getCentre();
    movePointer (design.x, design.y);
    EXPECT_TRUE (orvo::e2e::waitUntil ([&] { return darkPixelsUnderDesign ("tooltip") > darkBefore + 500; }, 5000, 250))
        << "no tip appeared under DESIGN";

    // "AUDIO / MIDI" opens its dialog; a click on the main window beside it keeps it above.
    const auto audio = orvo::layout::header::audioButton.getCentre();
    ASSERT_TRUE (session.clickInWindow (window, audio.x, audio.y));
    unsigned long dialog = 0;
    ASSERT_TRUE (orvo::e2e::waitUntil ([&] { return (dialog = session.findHostWindowNamed ("Audio / MIDI")) != 0; }, 10000));
    juce::Thread::sleep (500);

    const auto mainArea = session.getWindowGeometry (window);
    const auto dialogArea = session.getWindowGeometry (dialog);
    const juce::Rectangle<int> dialogOnScreen (dialogArea.x, dialogArea.y, dialogArea.width, dialogArea.height);
    std::optional<juce::Point<int>> besideTheDialog;

    for (const auto candidate : { juce::Point<int> (100, 700), juce::Point<int> (1300, 400), juce::Point<int> (100, 300) })
        if (! besideTheDialog.has_value() && ! dialogOnScreen.contains (candidate + juce::Point<int> (mainArea.x, mainArea.y)))
            besideTheDialog = candidate;

    ASSERT_TRUE (besideTheDialog.has_value());
    ASSERT_TRUE (session.clickInWindow (window, besideTheDialog->x, besideTheDialog->y));
    juce::Thread::sleep (1000);

    const auto active = session.runOnDisplay ({ "xdotool", "getactivewindow" });
    EXPECT_EQ ((unsigned long) active.output.trim().getLargeIntValue(), window) << "the click reached the main window";
    EXPECT_TRUE (session.isStackedAbove (dialog, window)) << "the dialog fell behind the main window";
    session.takeScreenshot ("tool-window");
    EXPECT_TRUE (session.isHostRunning());
}
