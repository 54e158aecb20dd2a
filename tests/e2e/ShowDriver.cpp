/*
 * Builds a show of two LV2 plug-ins on disk, then works the running host from outside through its
 * window and OSC. Lv2Plugins supplies the descriptions and states that makeShow puts into racks
 * and scenes, and writeShowFiles must store the result before the host starts, since it writes the
 * files a start reads. HostDriver turns layout rectangles into clicks and follows menus by
 * comparing lists of visible window ids taken before and after a step. Failed preparation throws,
 * while failed driving returns false or none, so a long run can carry on and count it.
 */
#include "e2e/ShowDriver.h"

#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/Layout.h"

#include <iostream>
#include <stdexcept>

#include <sys/stat.h>

namespace orvo::e2e
{
namespace
{
// How long a menu may take to open or to close after its keys. A two-core machine that
// runs the soak's audio beside other builds was seen to keep the menus waiting over 10 s:
// a choice the host still made after the driver gave up went unrecorded.
constexpr int menuWaitMs = 30000;

juce::PluginDescription describeLv2 (const juce::String& uri)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, uri);

    // Checked before getFirst(), which gives a null pointer for an empty array.
    if (found.isEmpty())
        throw std::runtime_error ("the LV2 plug-in " + uri.toStdString() + " is not installed (./test installs mda-lv2)");

    // Returned by value, because the array owns the description and deletes it on return.
    return *found.getFirst();
}

/** The state the framework's LV2 host gives for a fresh instance, as a session holds it. */
juce::String freshStateOf (const juce::PluginDescription& description)
{
    // Runs inside the member initialisers of Lv2Plugins, so the description must already be
    // filled. That holds because the struct declares both descriptions ahead of both states;
    // members are initialised in declaration order.
    juce::LV2PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 256, error);

    if (instance == nullptr)
        throw std::runtime_error ("loading " + description.name.toStdString() + " failed: " + error.toStdString());

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    // This is JUCE's own base-64 form, with the size in front, which
    // MemoryBlock::fromBase64Encoding reads back; a standard encoder's text would not do.
    return state.toBase64Encoding();
}

/** A scene of every rack of the show: its gain and mute, and its plug-ins as they are. */
juce::ValueTree sceneOf (const juce::ValueTree& show, int number)
{
    auto scene = orvo::test::sceneTree ("Scene " + juce::String (number));

    for (const auto& rack : show)
    {
        // makeShow calls this before it adds "SCENES", but a tree that already has other children
        // works too.
        if (! rack.hasType ("RACK"))
            continue;

        juce::ValueTree sceneRack ("RACK");
        sceneRack.setProperty ("id", rack.getProperty ("id"), nullptr);
        // Neighbouring scenes get different gains, in a cycle of 20: scene 1 has -1, scene 19 has
        // -19, scene 20 is back at zero and scene 21 has -1 again.
        sceneRack.setProperty ("gain", -(double) (number % 20), nullptr);
        sceneRack.setProperty ("mute", false, nullptr);

        for (const auto& slot : rack)
        {
            // A ValueTree is a reference to shared data, so without the copy the next lines would
            // strip the show's own slot and move it out of its rack. The copy keeps the slot's
            // properties, its state among them, and loses just the child elements.
            auto sceneSlot = slot.createCopy();
            sceneSlot.removeAllChildren (nullptr);
            sceneRack.appendChild (sceneSlot, nullptr);
        }

        scene.appendChild (sceneRack, nullptr);
    }

    return scene;
}

// The framework's default, which the host's look keeps.
constexpr int scrollBarThickness = 18;
} // namespace

//==============================================================================
Lv2Plugins::Lv2Plugins()
    : delay (describeLv2 ("http://drobilla.net/plugins/mda/Delay")),
      ambience (describeLv2 ("http://drobilla.net/plugins/mda/Ambience")),
      delayState (freshStateOf (delay)),
      ambienceState (freshStateOf (ambience))
{
}

juce::ValueTree makeShow (const Lv2Plugins& plugins, const ShowPlan& plan)
{
    juce::ValueTree show ("ORVORACK");
    show.setProperty ("version", 1, nullptr);

    for (int r = 1; r <= plan.racks; ++r)
    {
        auto rack = orvo::test::rackTree (r, "Rack " + juce::String (r));
        rack.setProperty ("input", 1000, nullptr);

        // A rack has eight slots, so a larger plan is cut to eight.
        for (int p = 0; p < juce::jmin (plan.pluginsPerRack, 8); ++p)
        {
            // p = 0 ... 3 gives slots 0, 2, 4, 6 and p = 4 ... 7 gives 1, 3, 5, 7. Up to four
            // plug-ins therefore leave an empty slot after each one.
            const auto index = p < 4 ? 2 * p : 2 * (p - 4) + 1;
            // Adding r shifts the turn from rack to rack: rack 1 starts with Ambience, rack 2 with
            // Delay. The turn follows p and not the slot, so in a full rack 1 slots 0 and 1 both
            // hold Ambience, and 2 and 3 both hold Delay.
            const auto delay = (p + r) % 2 == 0;
            rack.appendChild (orvo::test::slotTree (delay ? plugins.delay : plugins.ambience, index,
                                                    delay ? plugins.delayState : plugins.ambienceState), nullptr);
        }

        show.appendChild (rack, nullptr);
    }

    // The scenes come after the rack loop because sceneOf copies what the racks hold at that
    // moment. With no scenes planned, an empty "SCENES" is still added.
    juce::ValueTree scenes ("SCENES");

    for (int n = 1; n <= plan.scenes; ++n)
        scenes.appendChild (sceneOf (show, n), nullptr);

    show.appendChild (scenes, nullptr);
    return show;
}

void writeShowFiles (Session& session, const juce::ValueTree& show, const juce::File& showFile, const Lv2Plugins& plugins,
                     int oscPort)
{
    showFile.getParentDirectory().createDirectory();
    session.getSettingsFolder().createDirectory();

    if (! orvo::test::writeSession (show, showFile) || ! orvo::test::writeSession (show, session.getAutosaveFile()))
        throw std::runtime_error ("cannot write the prepared show");

    const auto written = orvo::test::writeSettingsFile (session.getSettingsFile(), [&] (juce::PropertiesFile& settings)
    {
        settings.setValue ("pluginList", orvo::test::pluginListXml ({ plugins.delay, plugins.ambience }).get());
        settings.setValue ("currentFile", showFile.getFullPathName());

        // With port 0 none of the OSC settings is written.
        if (oscPort > 0)
        {
            settings.setValue ("oscIn", true);
            settings.setValue ("oscInPort", oscPort);
            settings.setValue ("oscInAddress", "127.0.0.1");
        }
    });

    if (! written)
        throw std::runtime_error ("cannot write the settings");
}

std::pair<juce::int64, juce::int64> fileVersion (const juce::File& file)
{
    // The pair is { 0, 0 } when stat fails. Otherwise seconds and nanoseconds join in one number:
    // 5 s and 20 ns give 5000000020. The inode tells a renamed replacement apart even if the times
    // are equal.
    struct stat info {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return { (juce::int64) info.st_ino, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
}

bool waitForAutosave (const Session& session, std::pair<juce::int64, juce::int64> versionBefore, int timeoutMs)
{
    // Take versionBefore ahead of the action that causes the save, or a quick save is missed and
    // the wait runs out. A version of { 0, 0 }, from before the file existed, lets the first
    // autosave end the wait.
    return waitUntil ([&] { return fileVersion (session.getAutosaveFile()) != versionBefore; }, timeoutMs, 50);
}

//==============================================================================
HostDriver::HostDriver (Session& s, unsigned long w)
    : session (s), window (w)
{
    // Size and window count are read once, so the driver must be made while no menu is open, and
    // the window must keep its size afterwards.
    const auto box = session.getWindowGeometry (window);
    width = box.width;
    height = box.height;
    windowsWithoutMenus = hostWindows().size();
}

bool HostDriver::clickSave()
{
    const auto button = orvo::layout::header::saveButton;
    return session.clickInWindow (window, button.getCentreX(), button.getCentreY());
}

bool HostDriver::clickStoreScene()
{
    const auto button = orvo::layout::scenePanel::storeButton (width, height);
    return session.clickInWindow (window, button.getCentreX(), button.getCentreY());
}

bool HostDriver::clickAddRack (int numRacks)
{
    // numRacks must be the present number of racks, as the button moves down with them. With five
    // racks it lies below the rows in reach, and the result is false without a click.
    const auto button = orvo::layout::rackList::addButton (numRacks) + orvo::layout::racks::origin;
    return numRacks < visibleRows && session.clickInWindow (window, button.getCentreX(), button.getCentreY());
}

bool HostDriver::loadPlugin (int rackIndex, int slotIndex, bool delay)
{
    return rightClickSlot (rackIndex, slotIndex) && chooseInMenu (pluginMenuKeys (delay));
}

bool HostDriver::movePlugin (int rackIndex, int slotIndex, bool right)
{
    // Open editor, Bypass, Replace..., Move left (not in the first slot), Move right (not in
    // the last), Remove: the keys skip the items that are off.
    const auto downs = right && slotIndex > 0 ? 5 : 4;
    // In slot 3, four Downs reach "Move left" and five "Move right"; in slot 0 "Move left" is
    // skipped, so four reach "Move right". Ask only for moves that exist: not left from slot 0,
    // nor right from slot 7, where the count lands on another item.
    juce::StringArray keys;

    for (int i = 0; i < downs; ++i)
        keys.add ("Down");

    keys.add ("Return");
    return rightClickSlot (rackIndex, slotIndex) && chooseInMenu (keys);
}

bool HostDriver::replacePlugin (int rackIndex, int slotIndex, bool delay)
{
    if (! rightClickSlot (rackIndex, slotIndex))
        return false;

    // "Replace..." closes its menu and opens the plug-in menu in a window of its own.
    const auto slotMenu = hostWindows();
    // pressKeys and not chooseInMenu, which would wait for all menus to go while a second one is
    // opening. The list taken beforehand includes the slot menu, so only the plug-in menu counts
    // as new.
    return pressKeys ({ "Down", "Down", "Down", "Return" }) && waitForNewWindow (slotMenu)
        && chooseInMenu (pluginMenuKeys (delay));
}

juce::StringArray HostDriver::pluginMenuKeys (bool delay)
{
    // The plug-in menu's first item is the submenu of the one maker: Ambience, then Delay.
    return delay ? juce::StringArray { "Down", "Right", "Down", "Return" } : juce::StringArray { "Down", "Right", "Return" };
}

bool HostDriver::rightClickSlot (int rackIndex, int slotIndex)
{
    namespace layout = orvo::layout;

    if (! juce::isPositiveAndBelow (rackIndex, visibleRows) || ! juce::isPositiveAndBelow (slotIndex, 8))
        return false;

    // The slot's rectangle is relative to its row, so the row's origin is added to get window
    // coordinates: rack index 2 lies two row heights below the first row.
    const auto rowWidth = layout::racks::listExtent (layout::racks::viewport (width, height).getWidth(), scrollBarThickness);
    const auto rowOrigin = layout::racks::origin.translated (0, rackIndex * layout::rackRow::height);
    const auto slot = layout::rackRow::slot (slotIndex, rowWidth, layout::rackRow::height) + rowOrigin;
    const auto x = slot.getCentreX(), y = slot.getCentreY();
    // Listed before the click: a menu already in the list would never count as new, and the wait
    // would last its full time.
    const auto before = hostWindows();
    return session.runOnDisplay ({ "xdotool", "mousemove", "--window", juce::String (window), juce::String (x),
                                   juce::String (y), "click", "3" }).succeeded()
        && waitForNewWindow (before);
}

juce::StringArray HostDriver::hostWindows() const
{
    const auto found = session.runOnDisplay ({ "xdotool", "search", "--all", "--onlyvisible", "--pid",
                                               juce::String (session.getHost().getPid()), "--name", "" });
    // Trimmed because a final line break would yield an empty token, and chooseInMenu compares the
    // number of entries.
    return juce::StringArray::fromTokens (found.output.trim(), "\n", {});
}

bool HostDriver::waitForNewWindow (const juce::StringArray& before)
{
    // A menu is a window of its own: wait for it, on a loaded machine as long as it takes.
    const auto appeared = waitUntil ([&]
    {
        // Compares ids and not counts, so a menu that opens just as another closes is still
        // noticed.
        for (auto& shown : hostWindows())
            if (! before.contains (shown))
                return true;

        return false;
    }, menuWaitMs, 30);

    if (! appeared)
        std::cerr << "e2e: no menu appeared" << std::endl;

    return appeared;
}

bool HostDriver::pressKeys (const juce::StringArray& keys)
{
    juce::StringArray arguments { "xdotool", "key", "--delay", "60" };
    arguments.addArray (keys);
    // Success means that xdotool ran, not that a menu reacted; callers watch the windows for that.
    return session.runOnDisplay (arguments).succeeded();
}

bool HostDriver::chooseInMenu (const juce::StringArray& keys)
{
    // With one window at the start, a menu and its submenu make three, and the choice counts as
    // taken when one is left. If the keys could not be sent, the wait is skipped.
    if (pressKeys (keys) && waitUntil ([this] { return hostWindows().size() <= windowsWithoutMenus; }, menuWaitMs, 30))
        return true;

    // Whatever is still open goes, so that the next click is not taken by it.
    std::cerr << "e2e: the menu did not take its keys " << keys.joinIntoString (" ") << std::endl;
    session.runOnDisplay ({ "xdotool", "key", "Escape", "Escape", "Escape" });
    return false;
}

ReloadAnswer answerReload (Session& session)
{
    const juce::String title ("Orvo Rack did not quit normally");
    unsigned long dialog = 0;

    if (! waitUntil ([&] { return (dialog = session.findHostWindowNamed (title)) != 0; }, 15000))
        return ReloadAnswer::none;

    // The question disappearing is the proof that an answer was taken; a click that was merely
    // sent proves nothing.
    const auto answered = [&] { return waitUntil ([&] { return session.findHostWindowNamed (title) == 0; }, 5000); };

    // Three buttons centred in a row: "Reload" starts about 225 pixels left of the middle.
    const auto box = session.getWindowGeometry (dialog);

    // 185 left of the middle is 40 pixels inside the button. In a box of 600 x 200 the click goes
    // to x = 300 - 185 = 115 and y = 190 - 14 = 176.
    if (session.clickInWindow (dialog, box.width / 2 - 185, (int) (box.height * 0.95) - 14) && answered())
        return ReloadAnswer::clicked;

    std::cerr << "e2e: the recovery question (" << box.width << " x " << box.height
              << " pixels) took no click on Reload; answering with its key" << std::endl;
    session.takeScreenshot ("recovery-question-without-click");

    // --sync waits until the question is the active window; otherwise the key could go to another
    // one.
    const auto keyed = session.runOnDisplay ({ "xdotool", "windowactivate", "--sync", juce::String (dialog) }).succeeded()
                    && session.runOnDisplay ({ "xdotool", "key", "r" }).succeeded();
    return keyed && answered() ? ReloadAnswer::byKey : ReloadAnswer::none;
}

//==============================================================================
OscRemoteControl::OscRemoteControl (int port)
    : connected (sender.connect ("127.0.0.1", port))
{
}

bool OscRemoteControl::send (const juce::OSCMessage& message)
{
    // After a failed connect each call returns false. True means the message was handed to the
    // socket: OSC goes over UDP here, so it does not show that the host received it.
    return connected && sender.send (message);
}

} // namespace orvo::e2e
