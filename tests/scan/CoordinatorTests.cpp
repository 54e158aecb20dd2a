#include "scan/Coordinator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock textMessage (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::String listReply (int numTypes)
{
    juce::XmlElement list ("LIST");

    for (int i = 0; i < numTypes; ++i)
    {
        juce::PluginDescription description;
        description.name = "Type " + juce::String (i);
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = "/plugins/Some.vst3";
        list.addChildElement (description.createXml().release());
    }

    return list.toString();
}

// What reaches the coordinator on its connection thread before one wait, and what the
// wait must make of it.
struct ResponseCase
{
    const char* name;
    // Handed in order to handleMessageFromWorker. Not a StringArray: GoogleTest never frees
    // its parameters, and the framework's leak detector would count them at exit.
    std::vector<juce::String> replies;
    bool lost;                      // then handleConnectionLost
    int expectedKind;
    int expectedTypes;              // children of the reply's XML, or -1 for no XML
};

class CoordinatorResponse : public testing::TestWithParam<ResponseCase> {};

// Made when the tests are registered, not at static initialisation: writing the replies
// uses the framework's streams, whose debug bookkeeping may not be initialised by then.
std::vector<ResponseCase> responseCases()
{
    return {
        { "Nothing",               {},                                      false, orvo::scan::Coordinator::Response::nothing,        -1 },
        { "ListWithTwoTypes",      { listReply (2) },                       false, orvo::scan::Coordinator::Response::reply,           2 },
        { "EmptyList",             { listReply (0) },                       false, orvo::scan::Coordinator::Response::reply,           0 },
        { "TextThatIsNotXml",      { "the plug-in said: <<no" },            false, orvo::scan::Coordinator::Response::reply,          -1 },
        { "TruncatedXml",          { listReply (2).dropLastCharacters (9) }, false, orvo::scan::Coordinator::Response::reply,         -1 },
        { "LaterReplyReplaces",    { listReply (1), listReply (3) },        false, orvo::scan::Coordinator::Response::reply,           3 },
        { "Lost",                  {},                                      true,  orvo::scan::Coordinator::Response::connectionLost, -1 },
        { "ReplyAndLostCountLost", { listReply (2) },                       true,  orvo::scan::Coordinator::Response::connectionLost, -1 },
    };
}
} // namespace

TEST_P (CoordinatorResponse, OneWaitTakesWhatArrived)
{
    const auto& c = GetParam();
    orvo::scan::Coordinator coordinator;

    for (auto& reply : c.replies)
        coordinator.handleMessageFromWorker (textMessage (reply));

    if (c.lost)
        coordinator.handleConnectionLost();

    const auto response = coordinator.waitForResponse (50);
    EXPECT_EQ (response.kind, c.expectedKind);

    if (c.expectedTypes < 0)
    {
        EXPECT_EQ (response.xml, nullptr);
    }
    else
    {
        ASSERT_NE (response.xml, nullptr);
        EXPECT_TRUE (response.xml->hasTagName ("LIST"));
        EXPECT_EQ (response.xml->getNumChildElements(), c.expectedTypes);
    }

    // The wait took everything: the next one finds nothing.
    EXPECT_EQ (coordinator.waitForResponse (20).kind, orvo::scan::Coordinator::Response::nothing);
}

INSTANTIATE_TEST_SUITE_P (Cases, CoordinatorResponse, testing::ValuesIn (responseCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Coordinator, AReplyFromTheConnectionThreadWakesTheWait)
{
    orvo::scan::Coordinator coordinator;
    std::thread connection ([&coordinator]
                            {
                                juce::Thread::sleep (100);
                                coordinator.handleMessageFromWorker (textMessage (listReply (1)));
                            });

    // Far longer than the reply takes: the wait returns as soon as it arrives.
    const auto response = coordinator.waitForResponse (20000);
    connection.join();

    EXPECT_EQ (response.kind, orvo::scan::Coordinator::Response::reply);
    ASSERT_NE (response.xml, nullptr);
    EXPECT_EQ (response.xml->getNumChildElements(), 1);
}

TEST (Coordinator, RequestHoldsFormatAndFileAsZeroTerminatedUtf8)
{
    const auto request = orvo::scan::Coordinator::makeRequest ("VST3", juce::String::fromUTF8 ("/plug-ins/Gr\xc3\xbcn.vst3"));
    const char expected[] = "VST3\0/plug-ins/Gr\xc3\xbcn.vst3";   // and the literal's own zero

    ASSERT_EQ (request.getSize(), sizeof (expected));
    EXPECT_EQ (std::memcmp (request.getData(), expected, sizeof (expected)), 0);
}

TEST (Coordinator, WithoutAChildNothingIsSentAndNothingIsLeftBehind)
{
    const auto missing = juce::File::getCurrentWorkingDirectory().getChildFile ("no-such-orvorack-executable");
    orvo::scan::Coordinator coordinator;

    EXPECT_FALSE (coordinator.launch (missing));
    EXPECT_FALSE (coordinator.isConnected());
    EXPECT_EQ (coordinator.getChildProcessId(), 0);
    EXPECT_FALSE (coordinator.sendRequest ("VST3", "/plug-ins/Any.vst3"));
}
