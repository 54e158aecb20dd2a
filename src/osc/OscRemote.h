#pragma once

#include "OscDatagramGuard.h"
#include "OscFeedback.h"
#include "OscSetup.h"
#include "engine/RackEngine.h"
#include "show/ShowScenes.h"

#include <juce_osc/juce_osc.h>

#include <functional>
#include <memory>

namespace orvo
{
/** Remote control over OSC: receives the host's address space on a UDP port and acts
    through the show's operations, as the window's controls do, and reports the host's state back to
    one target (OscFeedback).

    Threads: the framework's receiver thread only parses datagrams and hands each message
    to the message thread (a MessageLoopCallback listener); everything of this class runs on
    the message thread: handling, applying the setup, sending. The receiver thread is
    started and stopped by applyOsc. */
class OscRemote : private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
public:
    /** Acts on the show: its scenes (whose recallScene is the one entry for recalls) and
        its write path for the rack controls. */
    OscRemote (RackEngine&, ShowScenes&, ShowControls&);
    ~OscRemote() override;

    /** What receiving and feedback are set to; applyOsc puts it into effect. */
    OscSetup setup;

    /** Disconnects and, as the setup says, binds the receive socket to its address and port
        and connects the sender to its target (resolving the target's name here, once, and
        on a socket whose sends never wait);
        builds the status text, forgets what feedback reported, and stores the setup in the
        settings, saving them. */
    void applyOsc (juce::PropertiesFile& settings);

    /** What applyOsc achieved: where the host listens (or that the port is unavailable, or
        receiving off), then where feedback goes (or that the target cannot be reached). */
    const juce::String& getStatus() const noexcept          { return oscStatus; }

    /** The text of the last message received, whatever its address; empty before the first. */
    const juce::String& getLastMessage() const noexcept     { return oscLastMessage; }

    /** The receiver's callbacks: a message is handled; a bundle's elements are handled in
        their order at once, nested bundles included, whatever their time tags. */
    void oscMessageReceived (const juce::OSCMessage&) override;
    void oscBundleReceived (const juce::OSCBundle&) override;

    /** Shows the message as the last one and acts on it if its address is one of the host's. */
    void handleOsc (const juce::OSCMessage&);

    /** The feedback step of the periodic refresh, while feedback is on and the sender is
        connected (OscFeedback::sendChanges). */
    void sendFeedback (juce::uint32 timecodeNowMs, juce::uint32 counterNowMs);

    /** Hands a message to the feedback target, if feedback is on and the sender is
        connected; a failed send is dropped. */
    void send (const juce::OSCMessage&);

    /** Where messages sent go: the sender, connected to the resolved target. Tests replace
        it to see what is sent. */
    std::function<void (const juce::OSCMessage&)> transmit;

private:
    juce::String listen();
    juce::String connectSender();
    bool feedbackOn() const noexcept;

    // Receiving (OscRemoteReceive.cpp).
    void handleSceneCommand (const juce::String& command, const juce::OSCMessage&);
    void handleRackCommand (const juce::StringArray& parts, const juce::OSCMessage&);
    void recallSceneNamed (const juce::OSCMessage&);

    RackEngine& engine;
    ShowScenes& showScenes;
    ShowControls& showControls;
    juce::String oscStatus, oscLastMessage;

    // Receives on the bound socket and passes on what the framework's reader can be given;
    // it outlives the receiver's use of it: the receiver lets go of it (and stops its
    // thread) before it is replaced or destroyed.
    std::unique_ptr<OscDatagramGuard> receiveGuard;
    juce::OSCReceiver oscReceiver;
    std::unique_ptr<juce::DatagramSocket> sendSocket;   // outlives the sender's use of it, as above
    juce::OSCSender oscSender;
    bool senderConnected = false;
    OscFeedback feedback { [this] (const juce::OSCMessage& message) { send (message); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscRemote)
};
} // namespace orvo
