#pragma once

#include "CallbackLog.h"
#include "WsServerProcess.h"

#include "common/seams/WebSocketClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrelix::test
{
constexpr std::size_t largestPacket = 20 + 40 + 8 * 8192;

// One fake server and one client whose callbacks feed a log. The client is
// declared last, so it is closed before the log and the server go.
class RelayClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (testCertificates().directory.empty()) << "test certificates could not be made";
        attach (client, log);
    }

    // Starts the fake with `arguments` and the certificate set `set`.
    void startServer (std::vector<std::string> arguments, const std::string& set = "trusted")
    {
        const auto& certificates = testCertificates();
        arguments.insert (arguments.end(), { "--cert", certificates.pem (set, "server.pem"),
                                             "--key", certificates.pem (set, "server-key.pem") });
        ASSERT_TRUE (server.start (arguments)) << "the fake server did not start";
    }

    std::string urlFor (const std::string& host, const std::string& target = "/ws?c=abc") const
    {
        return "wss://" + host + ":" + std::to_string (server.port()) + target;
    }

    static void attach (WebSocketClient& target, CallbackLog& into)
    {
        target.onOpen = [&into]
        { into.opened(); };
        target.onClose = [&into] (const juce::String& reason)
        { into.closed (reason.toStdString()); };
        target.onBinary = [&into] (const uint8_t* data, int length)
        { into.binary (data, length); };
    }

    WsServerProcess server;
    CallbackLog log;
    WebSocketClient client;
};
} // namespace kestrelix::test
