// The audio device kept open: its status line text, retries of a device that does not open
// or stops, and the rule that another interface is never opened in its place. JACK is the
// framework's real device type (no server runs for the unit tests); "Other" stands for a
// second interface, which these machines do not have.

#include "show/AudioDeviceKeeper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** An interface that opens at once and plays until told that it has failed. */
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice() : juce::AudioIODevice ("Speakers", "Other") {}

    // Clears the playing flag and nothing else: the device stays open and no callback is told, so
    // the keeper can learn of the failure only by asking, at its next tick.
    void fail()     { playing = false; }   // as an interface that reports an error

    juce::StringArray getOutputChannelNames() override      { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override       { return { "In" }; }
    juce::Array<double> getAvailableSampleRates() override  { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override     { return { 128 }; }
    int getDefaultBufferSize() override                     { return 128; }

    // Keeps the channel sets for the getters and ignores the requested rate and buffer size, so
    // the expected status lines do not depend on what the manager asks for. The empty string means
    // success.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        inputs = ins;
        outputs = outs;
        opened = true;
        return {};
    }

    void close() override                                   { stop(); opened = false; }
    bool isOpen() override                                  { return opened; }

    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);

        playing = callback != nullptr;
    }

    void stop() override                                    { playing = false; }
    bool isPlaying() override                               { return playing; }
    juce::String getLastError() override                    { return {}; }
    int getCurrentBufferSizeSamples() override              { return 128; }
    double getCurrentSampleRate() override                  { return 48000.0; }
    int getCurrentBitDepth() override                       { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override  { return inputs; }
    // With 11 samples each way and a buffer of 128, the round trip is (11 + 11 + 2 * 128) / 48000
    // s, which the tests below expect as 5.8 ms.
    int getOutputLatencyInSamples() override                { return 11; }
    int getInputLatencyInSamples() override                 { return 11; }

private:
    juce::BigInteger inputs, outputs;
    bool opened = false, playing = false;
};

/** The type of FakeDevice; lists its one device while `present`. */
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType() : juce::AudioIODeviceType ("Other") {}

    // A change of `present` takes effect only here: names keeps the result of the last scan, and
    // both the device list and createDevice() go by it. The count shows how often the device was
    // looked for.
    void scanForDevices() override
    {
        ++scans;
        names = present ? juce::StringArray { "Speakers" } : juce::StringArray();
    }

    juce::StringArray getDeviceNames (bool) const override  { return names; }
    int getDefaultDeviceIndex (bool) const override         { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? names.indexOf (d->getName()) : -1; }
    bool hasSeparateInputsAndOutputs() const override       { return false; }

    // One name serves both directions, so the input name matters only when no output name is
    // given. A name that the last scan did not list gives nullptr and is not counted. The caller
    // owns the device.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        if (! names.contains (output.isNotEmpty() ? output : input))
            return nullptr;

        ++devicesCreated;
        return new FakeDevice();
    }

    bool present = true;
    int scans = 0, devicesCreated = 0;

private:
    juce::StringArray names;
};

std::unique_ptr<juce::XmlElement> savedState (const juce::String& type, const juce::String& device)
{
    // The form in which juce::AudioDeviceManager saves its state, cut down to the type and the
    // names. Both directions get the same name, as Other does not separate them; an empty name
    // stands for a saved choice of no device.
    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("deviceType", type);
    xml->setAttribute ("audioOutputDeviceName", device);
    xml->setAttribute ("audioInputDeviceName", device);
    return xml;
}

/** A device manager with the real JACK type (no server: it lists no device) and Other. */
class AudioDeviceKeeperTest : public testing::Test
{
protected:
    AudioDeviceKeeperTest()
    {
        // The keeper is already built when this runs, on a manager without types. Adding types by
        // hand also keeps the manager from creating the platform's own, so the tests meet only
        // JACK and Other.
        manager.addAudioDeviceType (juce::rawToUniquePtr (juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (other));
    }

    ~AudioDeviceKeeperTest() override
    {
        // Runs before the members are destroyed, so the device is closed while the keeper and the
        // manager still exist.
        manager.closeAudioDevice();
    }

    void tick (int times)
    {
        for (int i = 0; i < times; ++i)
            keeper.tick();
    }

    // Null when no device is open or the open one is not the fake. The manager owns the device and
    // replaces it on reopening, so the tests call this anew instead of keeping the pointer.
    FakeDevice* otherDevice() const
    {
        return dynamic_cast<FakeDevice*> (manager.getCurrentAudioDevice());
    }

    FakeDeviceType* other = new FakeDeviceType();   // owned by the manager
    juce::AudioDeviceManager manager;
    AudioDeviceKeeper keeper { manager };
};
} // namespace

//==============================================================================
TEST (AudioDeviceFigures, ShowOnlyUsableFiguresAndNeverANaN)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    struct Case { double rate; int buffer, inLatency, outLatency; double cpu; const char* expected; };

    // The round trip is two buffers plus both latencies: 2 * 64 + 32 + 32 = 192 samples at 88.2
    // kHz give 2.2 ms. Negative latencies count as 0: 256 samples at 48 kHz give 5.3 ms, where 246
    // would give 5.1. CPU is held between 0 and 100 %, with NaN as 0. A rate that is not finite
    // and positive, or a buffer of 0, gives an empty text.
    for (const auto& c : { Case { 48000.0, 128, 11, 11, 0.09, "48 kHz   128 smp   round trip 5.8 ms   CPU 9 %" },
                           Case { 44100.0, 256, 0, 0, 0.5, "44.1 kHz   256 smp   round trip 11.6 ms   CPU 50 %" },
                           Case { 88200.0, 64, 32, 32, 0.0, "88.2 kHz   64 smp   round trip 2.2 ms   CPU 0 %" },
                           Case { 48000.0, 128, -5, -5, 2.0, "48 kHz   128 smp   round trip 5.3 ms   CPU 100 %" },
                           Case { 48000.0, 128, 0, 0, nan, "48 kHz   128 smp   round trip 5.3 ms   CPU 0 %" },
                           Case { 48000.0, 128, 0, 0, -1.0, "48 kHz   128 smp   round trip 5.3 ms   CPU 0 %" },
                           // A JACK device whose server has gone reports 0 Hz and 0 samples.
                           Case { 0.0, 0, 0, 0, 0.0, "" },
                           Case { 0.0, 256, 0, 0, 0.0, "" },
                           Case { 48000.0, 0, 0, 0, 0.0, "" },
                           Case { nan, 256, 0, 0, 0.0, "" },
                           Case { infinity, 256, 0, 0, 0.0, "" },
                           Case { -48000.0, 256, 0, 0, 0.0, "" } })
        EXPECT_EQ (AudioDeviceKeeper::figuresText (c.rate, c.buffer, c.inLatency, c.outLatency, c.cpu), c.expected)
            << c.rate << " Hz, " << c.buffer << " samples";
}

//==============================================================================
TEST_F (AudioDeviceKeeperTest, SavedDeviceThatDoesNotOpenIsRetriedAndNeverReplacedByAnotherInterface)
{
    keeper.open (savedState ("JACK", "system").get());

    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (keeper.isRetrying());
    EXPECT_EQ (keeper.statusText (0.0), "Audio device unavailable: retrying JACK system");

    // Several retry periods, so that a switch to Other at a later retry would show too, not only
    // one made in open().
    tick (3 * AudioDeviceKeeper::retryTicks);

    EXPECT_EQ (other->devicesCreated, 0) << "Other was present all along";
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (keeper.statusText (0.0), "Audio device unavailable: retrying JACK system");
}

TEST_F (AudioDeviceKeeperTest, DeviceThatStopsIsReportedAndReopenedEveryTwoSeconds)
{
    keeper.open (savedState ("Other", "Speakers").get());
    ASSERT_NE (otherDevice(), nullptr);
    ASSERT_TRUE (otherDevice()->isPlaying());
    EXPECT_EQ (keeper.statusText (0.0), "48 kHz   128 smp   round trip 5.8 ms   CPU 0 %");

    // Stopped, and gone from the list for a while: looked for once every retry period.
    other->present = false;
    otherDevice()->fail();
    tick (1);
    EXPECT_TRUE (keeper.isRetrying());
    EXPECT_EQ (keeper.statusText (0.0), "Audio device lost: retrying Other Speakers");

    // Taken after the tick that noticed the loss, so the difference holds the retries alone: three
    // periods, three scans. devicesCreated stays at 1, the device opened at the start.
    const auto scansBefore = other->scans;
    tick (3 * AudioDeviceKeeper::retryTicks);
    EXPECT_EQ (other->scans - scansBefore, 3);
    EXPECT_EQ (other->devicesCreated, 1);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Other") << "JACK is never tried instead";
    EXPECT_EQ (keeper.statusText (0.0), "Audio device lost: retrying Other Speakers");

    // Back: reopened at the next retry.
    other->present = true;
    int ticks = 0;

    // Where in its retry period the keeper stands is not assumed. The loop ends when the second
    // device is created; if none ever is, the bound of ten periods ends it and the check below
    // fails.
    while (other->devicesCreated == 1 && ticks < 10 * AudioDeviceKeeper::retryTicks)
    {
        keeper.tick();
        ++ticks;
    }

    EXPECT_LE (ticks, AudioDeviceKeeper::retryTicks);
    ASSERT_NE (otherDevice(), nullptr);
    EXPECT_TRUE (otherDevice()->isPlaying());
    EXPECT_FALSE (keeper.isRetrying());
    EXPECT_EQ (keeper.statusText (0.0), "48 kHz   128 smp   round trip 5.8 ms   CPU 0 %");
}

TEST_F (AudioDeviceKeeperTest, InterfaceTheUserPicksIsTheOneKept)
{
    keeper.open (savedState ("JACK", "system").get());
    ASSERT_TRUE (keeper.isRetrying());

    // As the "Audio / MIDI" dialog does.
    manager.setCurrentAudioDeviceType ("Other", true);
    // The manager's own change message is asynchronous and no message loop runs here, so the
    // keeper is told directly.
    keeper.deviceManagerChanged();
    ASSERT_NE (otherDevice(), nullptr);
    EXPECT_FALSE (keeper.isRetrying());

    otherDevice()->fail();
    tick (1);
    EXPECT_EQ (keeper.statusText (0.0), "Audio device lost: retrying Other Speakers");

    tick (AudioDeviceKeeper::retryTicks);
    ASSERT_NE (otherDevice(), nullptr);
    EXPECT_TRUE (otherDevice()->isPlaying());
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Other");
}

TEST_F (AudioDeviceKeeperTest, InterfaceTheUserPicksThatDoesNotOpenIsTheOneRetried)
{
    other->present = false;
    keeper.open (savedState ("Other", "Speakers").get());
    ASSERT_TRUE (keeper.isRetrying());

    manager.setCurrentAudioDeviceType ("JACK", true);
    keeper.deviceManagerChanged();
    // Only the type is named: JACK lists no device here, so there is no device name to show.
    EXPECT_EQ (keeper.statusText (0.0), "Audio device unavailable: retrying JACK");

    // The interface saved first comes back, but the later pick has taken its place, so no device
    // of it may be created.
    other->present = true;
    tick (3 * AudioDeviceKeeper::retryTicks);
    EXPECT_EQ (other->devicesCreated, 0);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
}

TEST_F (AudioDeviceKeeperTest, WhatTheStatusSaysWithoutADeviceToKeep)
{
    struct Case { const char* name; std::unique_ptr<juce::XmlElement> saved; bool retrying; const char* expected; };
    // Nothing saved leaves the keeper looking for a device; empty saved names are a choice of
    // none, so nothing is retried. Both cases run on one keeper, so the second open() must also
    // end the retrying of the first.
    Case cases[] { { "nothing saved, nothing present", nullptr, true, "No audio device found: retrying" },
                   { "no device chosen", savedState ("JACK", {}), false, "No audio device: click AUDIO / MIDI" } };
    other->present = false;

    for (auto& c : cases)
    {
        keeper.open (c.saved.get());
        tick (AudioDeviceKeeper::retryTicks);
        EXPECT_EQ (keeper.isRetrying(), c.retrying) << c.name;
        EXPECT_EQ (keeper.statusText (0.0), c.expected) << c.name;
    }
}
