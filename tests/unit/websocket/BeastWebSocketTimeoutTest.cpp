/*
 * Drives BeastWebSocket directly against the fake server to check two failure paths: a handshake
 * stage that stalls must end in onClose within its configured limit, and a refused connection must
 * end in exactly one onClose. callbacksInto routes the connection's callbacks into a CallbackLog,
 * and the tests then wait on that log and inspect it. Each case builds its own server, log and
 * connection inside the loop body, so nothing carries over from one row to the next.
 */
#include "CallbackLog.h"
#include "WsServerProcess.h"

#include "platform/linux/BeastWebSocket.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrelix::test
{
namespace
{
    using namespace std::chrono_literals;

    // The lambdas capture the log by reference, so the log must outlive the connection; both tests
    // declare the log first, and locals are destroyed in reverse order.
    BeastWebSocket::Callbacks callbacksInto (CallbackLog& log)
    {
        BeastWebSocket::Callbacks callbacks;
        callbacks.onOpen = [&log]
        { log.opened(); };
        callbacks.onClose = [&log] (const std::string& reason)
        { log.closed (reason); };
        callbacks.onBinary = [&log] (const uint8_t* data, int length)
        { log.binary (data, length); };
        return callbacks;
    }

    // One row per stalled stage: the server scenario that stalls it, and a word the close reason
    // must contain.
    struct StalledStage
    {
        const char* scenario;
        const char* reasonPart;
    };

    // Each stage of the set-up ends with onClose once its time-out passes, even
    // when the server never answers.
    TEST (BeastWebSocket, EachHandshakeStageTimesOut)
    {
        const auto& certificates = testCertificates();
        ASSERT_FALSE (certificates.directory.empty());

        for (const auto& row : { StalledStage { "stall-tls", "TLS" }, StalledStage { "stall-upgrade", "upgrade" } })
        {
            SCOPED_TRACE (row.scenario);
            WsServerProcess server;
            ASSERT_TRUE (server.start ({ "--scenario", row.scenario, "--cert", certificates.pem ("trusted", "server.pem"),
                                         "--key", certificates.pem ("trusted", "server-key.pem") }));

            BeastWebSocket::Limits limits;
            // Both stage limits drop to 300 ms, far inside the 5 s wait below, so a close in time
            // shows that the given limits were applied.
            limits.tlsTimeoutMs = 300;
            limits.upgradeTimeoutMs = 300;
            const auto url = BeastWebSocketUrl::parse ("wss://127.0.0.1:" + std::to_string (server.port()) + "/ws");
            ASSERT_TRUE (url.has_value());

            CallbackLog log;
            BeastWebSocket connection (*url, callbacksInto (log), limits);
            ASSERT_TRUE (connection.start());
            ASSERT_TRUE (log.waitForClose (5000ms));
            EXPECT_EQ (log.openCount(), 0);
            // waitForClose passing means at least one reason is logged, so front() has an element;
            // for stall-tls it must mention TLS, and for stall-upgrade it must mention the
            // upgrade.
            EXPECT_NE (log.closeReasons().front().find (row.reasonPart), std::string::npos) << log.closeReasons().front();
        }
    }

    TEST (BeastWebSocket, RefusedPortGivesOneOnClose)
    {
        // A closed loopback port: let the fake bind one, note it, end the fake.
        // (Unknown names are not tried: their lookup would leave the machine.)
        WsServerProcess probe;
        const auto& certificates = testCertificates();
        ASSERT_TRUE (probe.start ({ "--scenario", "echo", "--cert", certificates.pem ("trusted", "server.pem"),
                                    "--key", certificates.pem ("trusted", "server-key.pem") }));
        // The port is copied before stop() so it is still known after the fake has let it go.
        const auto closedPort = std::to_string (probe.port());
        probe.stop();

        for (const std::string host : { "127.0.0.1", "localhost" })
        {
            SCOPED_TRACE (host);
            const auto url = BeastWebSocketUrl::parse ("wss://" + host + ":" + closedPort + "/ws");
            ASSERT_TRUE (url.has_value());

            CallbackLog log;
            BeastWebSocket connection (*url, callbacksInto (log), BeastWebSocket::Limits {});
            ASSERT_TRUE (connection.start());
            ASSERT_TRUE (log.waitForClose (15000ms));
            std::this_thread::sleep_for (100ms); // a second onClose that must not come needs a window to show in
            EXPECT_EQ (log.openCount(), 0);
            EXPECT_EQ (log.closeReasons().size(), 1u);
            EXPECT_NE (log.closeReasons().front().find ("connect"), std::string::npos) << log.closeReasons().front();
        }
    }
} // namespace
} // namespace kestrelix::test
