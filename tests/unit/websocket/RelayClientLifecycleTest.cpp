/*
 * Covers the WebSocketClient's life cycle against the fake server: server closes, reconnects, TLS
 * failures, closes during the handshake or from a callback, destruction mid-stream, and sends
 * racing a close. Most cases use the fixture's client and log. Cases that need a fresh client per
 * row declare their own log first, so the client is destroyed before the log it writes to.
 */
#include "RelayClientFixture.h"

#include <atomic>
#include <memory>
#include <thread>

namespace kestrelix::test
{
namespace
{
    using namespace std::chrono_literals;

    TEST_F (RelayClientFixture, ServerCloseGivesExactlyOneOnCloseAndNothingAfter)
    {
        // The server-close scenario sends one binary message, bye, and closes with code 1000, as
        // the checks below show.
        startServer ({ "--scenario", "server-close" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForClose());
        EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
        std::this_thread::sleep_for (100ms); // a second onClose that must not come needs a window to show in

        EXPECT_EQ (log.openCount(), 1);
        EXPECT_EQ (log.closeReasons().size(), 1u);
        EXPECT_EQ (log.received(), (std::vector<std::vector<uint8_t>> { { 'b', 'y', 'e' } }));

        client.close();
        client.sendBinary (reinterpret_cast<const uint8_t*> ("x"), 1);
        std::this_thread::sleep_for (100ms); // likewise: nothing must be reported
        // Three is one open, one close and the bye message: the close() and the send made after
        // the server ended added nothing.
        EXPECT_EQ (log.callbackCount(), 3u) << "closing what is left reports nothing more";
    }

    TEST_F (RelayClientFixture, ConnectAfterAnEndedConnectionStartsAFreshOne)
    {
        startServer ({ "--scenario", "server-close" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForClose());

        // The second connect goes by name instead of by address. Opens, messages and closes pile
        // up in the shared log, so two of each mean the fresh connection ran through to its own
        // server close.
        ASSERT_TRUE (client.connect (urlFor ("localhost")));
        ASSERT_TRUE (log.waitForMessages (2));
        ASSERT_TRUE (log.waitUntilCloses (2));
        EXPECT_EQ (log.openCount(), 2);
    }

    TEST_F (RelayClientFixture, ConnectWhileOpenEndsTheOldConnectionQuietly)
    {
        startServer ({ "--scenario", "echo" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForOpen());
        EXPECT_TRUE (server.waitForLine ("path /ws?c=abc", 5000ms));

        // Replacing a live connection must close it with code 1000 on the wire while keeping
        // onClose silent, as the checks below require.
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1", "/ws?c=second")));
        EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms)) << "the first connection closes normally";
        EXPECT_TRUE (server.waitForLine ("path /ws?c=second", 5000ms));
        ASSERT_TRUE (log.waitUntilOpens (2));
        EXPECT_TRUE (log.closeReasons().empty()) << "the replaced connection reports no close";
    }

    // One row per TLS failure: the certificate set the server uses, the address it listens on, the
    // host the client dials, and a label for the trace.
    struct FailingPeer
    {
        const char* certificateSet;
        const char* listenOn;
        const char* connectTo;
        const char* why;
    };

    TEST_F (RelayClientFixture, UntrustedCertificateOrWrongNameGivesOnCloseAndNoData)
    {
        const FailingPeer table[] = {
            { "untrusted", "127.0.0.1", "127.0.0.1", "certificate from an unknown CA" },
            { "untrusted", "127.0.0.1", "localhost", "certificate from an unknown CA, by name" },
            { "wrongname", "127.0.0.1", "localhost", "trusted certificate for another name" },
            { "wrongname", "127.0.0.1", "127.0.0.1", "trusted certificate without the address" },
            { "trusted", "127.0.0.2", "127.0.0.2", "trusted certificate for another address" },
        };

        for (const auto& row : table)
        {
            SCOPED_TRACE (row.why);
            // Each row starts the fixture's server again and stops it at the end, so urlFor picks
            // up that row's port.
            startServer ({ "--scenario", "ordered", "--host", row.listenOn }, row.certificateSet);
            CallbackLog peerLog;
            WebSocketClient peer;
            attach (peer, peerLog);

            ASSERT_TRUE (peer.connect (urlFor (row.connectTo)));
            ASSERT_TRUE (peerLog.waitForClose());
            std::this_thread::sleep_for (100ms); // an open or data that must not follow needs a window to show in
            EXPECT_EQ (peerLog.openCount(), 0);
            EXPECT_TRUE (peerLog.received().empty());
            EXPECT_EQ (peerLog.closeReasons().size(), 1u);
            EXPECT_NE (peerLog.closeReasons().front().find ("TLS"), std::string::npos) << peerLog.closeReasons().front();
            // No path line within 200 ms means the failed TLS left no upgrade request for the
            // server to log.
            EXPECT_FALSE (server.waitForLine ("path /ws?c=abc", 200ms)) << "no upgrade was sent";
            server.stop();
        }
    }

    TEST_F (RelayClientFixture, CloseDuringTheHandshakeRunsNoCallbackAndDoesNotWaitForTheTimeOut)
    {
        for (const char* scenario : { "stall-tls", "stall-upgrade" })
        {
            SCOPED_TRACE (scenario);
            startServer ({ "--scenario", scenario });
            CallbackLog stalledLog;
            WebSocketClient stalled;
            attach (stalled, stalledLog);

            ASSERT_TRUE (stalled.connect (urlFor ("127.0.0.1")));
            // Close once the handshake is stuck at the server.
            ASSERT_TRUE (server.waitForLineStart ("stalling ", 5000ms).has_value());

            // Timing starts only once the stall is confirmed, so the 3 s bound measures close()
            // alone.
            const auto started = std::chrono::steady_clock::now();
            stalled.close();
            // Far below the 10 s stage time-out: close cuts the handshake short.
            EXPECT_LT (std::chrono::steady_clock::now() - started, 3s);

            std::this_thread::sleep_for (100ms); // a callback that must not come needs a window to show in
            // Zero covers opens, closes and messages alike: a close during the handshake reports
            // nothing.
            EXPECT_EQ (stalledLog.callbackCount(), 0u);
            server.stop();
        }
    }

    TEST_F (RelayClientFixture, CloseFromInsideACallbackStopsFurtherCallbacks)
    {
        startServer ({ "--scenario", "ordered" });
        // This handler replaces the one that attach installed, and closes the client from inside
        // its first message.
        client.onBinary = [this] (const uint8_t* data, int length)
        {
            log.binary (data, length);
            client.close();
        };

        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForMessages (1));
        EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
        std::this_thread::sleep_for (100ms); // a message or close that must not come needs a window to show in
        EXPECT_EQ (log.received().size(), 1u);
        // The ordered scenario sends two messages. Only the first arrived, and the local close
        // reported no onClose.
        EXPECT_TRUE (log.closeReasons().empty());

        // The next connect waits for the retired connection's thread.
        client.onBinary = [this] (const uint8_t* data, int length)
        { log.binary (data, length); };
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        // Three counts the one message from the closed connection plus the two that the new
        // connection receives.
        EXPECT_TRUE (log.waitForMessages (3));
    }

    TEST_F (RelayClientFixture, DestroyingWhileStreamingStopsCallbacksAtOnce)
    {
        startServer ({ "--scenario", "stream", "--size", "1084" });
        CallbackLog streamLog;
        auto streaming = std::make_unique<WebSocketClient>();
        attach (*streaming, streamLog);

        ASSERT_TRUE (streaming->connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (streamLog.waitForMessages (200));
        // Destruction happens while messages are still streaming; the count taken right after it
        // must stay fixed over the next 200 ms, with no onClose.
        streaming.reset();

        const auto count = streamLog.callbackCount();
        std::this_thread::sleep_for (200ms); // a callback that must not come needs a window to show in
        EXPECT_EQ (streamLog.callbackCount(), count) << "no callback after destruction";
        EXPECT_TRUE (streamLog.closeReasons().empty());
    }

    TEST_F (RelayClientFixture, SendingWhileClosingIsSafe)
    {
        startServer ({ "--scenario", "echo" });

        // The same client and server serve all three rounds, and the log keeps counting across
        // them, so round 2 waits for a third open.
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (round);
            ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
            ASSERT_TRUE (log.waitUntilOpens (round + 1));

            std::atomic<bool> keepSending { true };
            // The thread captures this and keepSending by reference, so it must be joined before
            // the round's scope ends; it stops after 200000 sends or when the flag drops.
            std::thread engine ([this, &keepSending]
                                {
            uint8_t packet[572] {};
            for (int i = 0; i < 200000 && keepSending.load(); ++i)
            {
                // The first byte carries the low eight bits of the send index, so consecutive
                // packets differ.
                packet[0] = static_cast<uint8_t> (i);
                client.sendBinary (packet, sizeof (packet));
                if (i % 64 == 0)
                    std::this_thread::sleep_for (1ms); // an engine's pace, not a flood
            } });

            // Close while sends are going out: once the server has echoed some.
            const auto before = log.received().size();
            // before also counts echoes from earlier rounds, so four new echoes are awaited on top
            // of it.
            EXPECT_TRUE (log.waitForMessages (before + 4)); // not ASSERT: the engine thread must be joined
            client.close();
            std::this_thread::sleep_for (20ms); // sends go on racing the close for a while
            keepSending = false;
            engine.join();
            // Each round's close must still reach the server as a normal 1000 close while sends
            // race it.
            EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
        }
    }
} // namespace
} // namespace kestrelix::test
