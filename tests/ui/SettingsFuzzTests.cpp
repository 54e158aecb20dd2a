// A damaged settings file, made from one the host wrote, at the start of a host; and a
// damaged plug-in list read into a running host, which then opens a show of the listed
// plug-ins. No crash and no hang: the host starts with the settings it could read (or with
// the defaults, keeping the file aside), offers what its list holds, and writes a settings
// file it can read again. Short form in every test run; ORVO_FUZZ_SCALE runs more cases.

#include "show/SafeXml.h"
#include "support/Fuzzing.h"
#include "support/MainComponentAccess.h"
#include "support/MessagePump.h"
#include "support/ScopedConfigHome.h"
#include "support/SessionFixtures.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
/** Settings of every kind, as a host that has been used for a while holds them. */
void fillSettings (juce::PropertiesFile& settings)
{
    settings.setValue ("pluginList", pluginListXml ({ gainPlugin(), passPlugin(), counterPlugin() }).get());

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");
    device.setAttribute ("audioDeviceRate", 48000.0);
    device.setAttribute ("audioDeviceBufferSize", 256);
    device.setAttribute ("audioDeviceInChans", "1111");
    device.setAttribute ("audioDeviceOutChans", "11");
    device.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Midi Through Port-0");
    settings.setValue ("audioDevice", &device);

    settings.setValue ("tcChase", true);
    settings.setValue ("tcSource", 11);
    // Ports no other test uses, on this machine only.
    settings.setValue ("oscIn", true);
    settings.setValue ("oscInPort", 47123);
    settings.setValue ("oscInAddress", "127.0.0.1");
    settings.setValue ("oscOut", true);
    settings.setValue ("oscOutPort", 47124);
    settings.setValue ("oscHost", "127.0.0.1");
    settings.setValue ("multicore", false);
    settings.setValue ("midiPC", false);
    settings.setValue ("jackMidiIn", false);
    settings.setValue ("currentFile", "/home/show/Live.orvorack");
    settings.setValue ("verticalView", true);
}

class SettingsFuzzTest : public testing::Test
{
protected:
    SettingsFuzzTest()              { settingsFolder().createDirectory(); }
    ~SettingsFuzzTest() override    { dismissAllAlerts(); }

    juce::File settingsFolder() const   { return config.settingsFolder(); }
    juce::File settingsFile() const     { return config.settingsFile(); }
    juce::File keptAside() const        { return settingsFolder().getChildFile ("Orvo Rack.unreadable.settings"); }

    /** The settings file as a host that ran with these settings left it. */
    std::string savedByTheHost()
    {
        writeSettingsFile (settingsFile(), fillSettings);

        {
            MainComponent main;
            main.getShow().getSettings().setValue ("verticalView", false);   // a change, saved at the exit
        }

        return settingsFile().loadFileAsString().toStdString();
    }

    /** What a running host must offer whatever its settings held. */
    static void expectUsableHost (MainComponent& main)
    {
        EXPECT_LE (main.getShow().getKnownPluginList().getNumTypes(), orvo::maxPluginListEntries);
        EXPECT_GE (main.getRemote().setup.oscInPort, orvo::OscSetup::lowestPort);
        EXPECT_LE (main.getRemote().setup.oscInPort, orvo::OscSetup::highestPort);
        EXPECT_GE (main.getRemote().setup.oscOutPort, orvo::OscSetup::lowestPort);
        EXPECT_LE (main.getRemote().setup.oscOutPort, orvo::OscSetup::highestPort);
        EXPECT_GE (partsOf (main).tcSourceBox.getSelectedId(), 1) << "a timecode source is chosen";

        MainComponent::buildPluginMenu (main.pluginMenuChoices());
        main.refreshTick();
        main.setBounds (0, 0, 1400, 800);
        main.createComponentSnapshot (main.getLocalBounds());
    }

    orvo::test::ScopedConfigHome config;
};

class SettingsFuzz : public SettingsFuzzTest,
                     public testing::WithParamInterface<fuzz::Mutation> {};

// A new host for every case, as at a start after the file was damaged.
TEST_P (SettingsFuzz, DamagedSettingsFilesStartWithWhatCanBeReadOrTheDefaults)
{
    const auto saved = savedByTheHost();
    ASSERT_FALSE (saved.empty());
    fuzz::Watchdog watchdog;
    const auto count = fuzz::cases (6);
    int setAside = 0;

    for (int n = 1; n <= count; ++n)
    {
        const auto description = std::string (GetParam().name) + " case " + std::to_string (n);
        SCOPED_TRACE (description);
        watchdog.startCase (description);
        auto random = fuzz::caseRandom (n);
        const auto bytes = fuzz::mutate (random, saved, GetParam());
        settingsFile().replaceWithData (bytes.data(), bytes.size());
        keptAside().deleteFile();

        testing::internal::CaptureStderr();

        {
            MainComponent main;
            pumpMessages (5);

            if (keptAside().exists())
            {
                ++setAside;
                EXPECT_EQ (keptAside().getSize(), (juce::int64) bytes.size()) << "kept as it was";
                EXPECT_EQ (main.getShow().getKnownPluginList().getNumTypes(), 0);
                EXPECT_TRUE (partsOf (main).multicoreButton.getToggleState()) << "the default";
            }

            expectUsableHost (main);
            main.getShow().getSettings().setValue ("verticalView", n % 2 == 0);   // a change, saved at the exit
        }

        testing::internal::GetCapturedStderr();

        const auto written = orvo::readXmlFile (settingsFile(), orvo::maxSettingsFileBytes);
        EXPECT_NE (written.xml, nullptr) << "the host left a settings file it cannot read: " << written.problem;
    }

    std::printf ("%s: %d cases, %d kept aside\n", GetParam().name, count, setAside);
}

INSTANTIATE_TEST_SUITE_P (Mutations, SettingsFuzz, testing::ValuesIn (fuzz::xmlMutations()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The plug-in list read into a running host, which then opens a show of the listed plug-ins.
TEST_F (SettingsFuzzTest, DamagedPluginListsLoadWhatTheyCanAndTheShowStillOpens)
{
    writeSettingsFile (settingsFile(), fillSettings);
    MainComponent main;
    const auto list = main.getShow().getSettings().getValue ("pluginList").toStdString();
    ASSERT_FALSE (list.empty());

    auto vox = rackTree (1, "Vox");
    vox.appendChild (slotTree (gainPlugin(), 0, gainStateText (0.5f)), nullptr);
    vox.appendChild (slotTree (passPlugin(), 1), nullptr);
    auto keys = rackTree (2, "Keys");
    keys.appendChild (slotTree (counterPlugin(), 5), nullptr);
    const auto show = config.getFolder().getChildFile ("Show.orvorack");
    ASSERT_TRUE (writeSession (sessionOf ({ vox, keys }, { sceneTree ("Intro") }), show));

    fuzz::Watchdog watchdog;
    const auto& mutations = fuzz::xmlMutations();
    const auto count = fuzz::cases (6 * (int) mutations.size());

    for (int n = 1; n <= count; ++n)
    {
        const auto& mutation = mutations[(size_t) n % mutations.size()];
        const auto description = std::string (mutation.name) + " case " + std::to_string (n);
        SCOPED_TRACE (description);
        watchdog.startCase (description);
        auto random = fuzz::caseRandom (n);
        main.getShow().getSettings().setValue ("pluginList", juce::String (fuzz::mutate (random, list, mutation)));

        testing::internal::CaptureStderr();
        main.getShow().loadPluginList();
        main.openSessionFile (show);
        ASSERT_TRUE (pumpUntil ([&] { return ! main.getShow().getEngine().isLoadingSession(); }, 60000)) << "the load never completes";
        testing::internal::GetCapturedStderr();

        EXPECT_EQ (main.getShow().getEngine().getRacks().size(), 2) << "the show opens whatever the list holds";
        expectUsableHost (main);
        dismissAllAlerts();
    }
}
} // namespace
