/*
 * Checks what the WebSocketClient delivers and sends: URLs that reach the server or are refused,
 * the order and wholeness of received binary messages, the size limit on incoming messages, and
 * the handling of outgoing sends. patternOf builds payloads whose bytes depend on their position,
 * so a misplaced or missing chunk fails the comparison. after is the short message that the
 * fragmented and sized scenarios send behind the main one.
 */
#include "RelayClientFixture.h"

#include <thread>

namespace kestrelix::test
{
namespace
{
    using namespace std::chrono_literals;

    std::vector<uint8_t> patternOf (std::size_t size)
    {
        std::vector<uint8_t> bytes (size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t> (i % 251);
        return bytes;
    }

    const std::vector<uint8_t> after { 'a', 'f', 't', 'e', 'r' };

    TEST_F (RelayClientFixture, ReachesTheServerByAddressOrNameWithPathAndQuery)
    {
        startServer ({ "--scenario", "echo" });

        for (const std::string host : { "127.0.0.1", "localhost" })
        {
            SCOPED_TRACE (host);
            CallbackLog connectionLog;
            WebSocketClient connection;
            attach (connection, connectionLog);

            // The %20 must reach the server as written, not decoded, as the path line shows.
            ASSERT_TRUE (connection.connect (urlFor (host, "/ws?c=ab%20c")));
            ASSERT_TRUE (connectionLog.waitForOpen());
            EXPECT_TRUE (server.waitForLine ("path /ws?c=ab%20c", 5000ms));
            connection.close();
            EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
            EXPECT_TRUE (connectionLog.closeReasons().empty()) << "a local close reports nothing";
        }
    }

    TEST_F (RelayClientFixture, RefusedUrlReturnsFalseAndNoCallbackFollows)
    {
        startServer ({ "--scenario", "ordered" });
        const auto port = std::to_string (server.port());

        // Each is rejected before any connection is made: empty text, the wrong schemes, a space
        // in the query, port 99999 beyond 65535, and a missing host.
        const std::vector<std::string> refused { "", "ws://127.0.0.1:" + port + "/ws", "https://127.0.0.1:" + port + "/ws",
                                                 "wss://127.0.0.1:" + port + "/ws?c=a b", "wss://127.0.0.1:99999/ws", "wss:///ws" };
        for (const auto& url : refused)
        {
            SCOPED_TRACE (url);
            EXPECT_FALSE (client.connect (url));
        }

        std::this_thread::sleep_for (100ms); // a callback that must not come needs a window to show in
        EXPECT_EQ (log.callbackCount(), 0u);
        // With a zero wait nextLine must find no line at all, so none of the refused connects
        // reached the server.
        EXPECT_FALSE (server.nextLine (0ms).has_value()) << "nothing reached the server";
    }

    TEST_F (RelayClientFixture, BinaryMessagesArriveInOrderAndTextIsSkipped)
    {
        startServer ({ "--scenario", "ordered" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForMessages (2));
        std::this_thread::sleep_for (100ms); // a third message that must not come needs a window to show in

        const auto received = log.received();
        ASSERT_EQ (received.size(), 2u);
        // The ordered scenario's two binary messages arrive in sending order: 100 bytes of 0x01,
        // then 200 bytes of 0x02.
        EXPECT_EQ (received[0], std::vector<uint8_t> (100, 0x01));
        EXPECT_EQ (received[1], std::vector<uint8_t> (200, 0x02));
        EXPECT_EQ (log.openCount(), 1);
        EXPECT_TRUE (log.closeReasons().empty());
    }

    TEST_F (RelayClientFixture, FragmentedMessageArrivesOnceWhole)
    {
        startServer ({ "--scenario", "fragmented" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForMessages (2));

        const auto received = log.received();
        ASSERT_EQ (received.size(), 2u);
        // The 20000 bytes must arrive as one message, not as the pieces they were sent in.
        EXPECT_EQ (received[0], patternOf (20000));
        EXPECT_EQ (received[1], after);
    }

    struct SizedCase
    {
        std::size_t size;
        int fragment;
        bool delivered;
    };

    TEST_F (RelayClientFixture, MessagesAboveTheLargestPacketCloseTheConnection)
    {
        // largestPacket is 20 + 40 + 8 × 8192 = 65596 bytes. That size passes at fragment settings
        // 0 and 8192, while 65597 fails both ways, as does 262384 sent in 1000-byte fragments.
        const SizedCase table[] = {
            { largestPacket, 0, true },
            { largestPacket, 8192, true },
            { largestPacket + 1, 0, false },
            { largestPacket + 1, 8192, false },
            { 4 * largestPacket, 1000, false },
        };

        for (const auto& row : table)
        {
            SCOPED_TRACE ("size " + std::to_string (row.size) + " fragment " + std::to_string (row.fragment));
            startServer ({ "--scenario", "sized", "--size", std::to_string (row.size), "--fragment", std::to_string (row.fragment) });
            CallbackLog sizedLog;
            WebSocketClient sized;
            attach (sized, sizedLog);
            ASSERT_TRUE (sized.connect (urlFor ("127.0.0.1")));

            if (row.delivered)
            {
                ASSERT_TRUE (sizedLog.waitForMessages (2));
                const auto received = sizedLog.received();
                EXPECT_EQ (received[0], patternOf (row.size));
                EXPECT_EQ (received[1], after);
                EXPECT_TRUE (sizedLog.closeReasons().empty());
            }
            else
            {
                ASSERT_TRUE (sizedLog.waitForClose());
                EXPECT_TRUE (sizedLog.received().empty()) << "neither the oversize message nor the one after it";
                EXPECT_EQ (sizedLog.closeReasons().size(), 1u);
                // The client sends 1009 ("message too big") and drops the socket;
                // when the server is still writing, the drop can overtake the frame.
                const auto end = server.waitForLineStart ("closed ", 5000ms);
                ASSERT_TRUE (end.has_value()) << "the server sees the connection end";
                EXPECT_TRUE (*end == "closed 1009" || *end == "closed 1006") << *end;
            }

            // Each row closes its client and stops its server, so the next row starts with a fresh
            // server.
            sized.close();
            server.stop();
        }
    }

    TEST_F (RelayClientFixture, SentMessagesReachTheServerInOrder)
    {
        startServer ({ "--scenario", "echo" });
        ASSERT_TRUE (client.connect (urlFor ("127.0.0.1")));
        ASSERT_TRUE (log.waitForOpen());

        const uint8_t one = 7;
        // A null pointer, a length of 0 and a length of -1 must each send nothing, so the server's
        // first data line after the path is got 1.
        client.sendBinary (nullptr, 10);
        client.sendBinary (&one, 0);
        client.sendBinary (&one, -1);
        client.sendBinary (&one, 1);
        const auto packet = patternOf (572);
        client.sendBinary (packet.data(), static_cast<int> (packet.size()));

        EXPECT_EQ (server.nextLine (5000ms), "path /ws?c=abc");
        EXPECT_EQ (server.nextLine (5000ms), "got 1") << "empty and null sends send nothing";
        EXPECT_EQ (server.nextLine (5000ms), "got 572");

        ASSERT_TRUE (log.waitForMessages (2));
        const auto echoed = log.received();
        EXPECT_EQ (echoed[0], std::vector<uint8_t> { one });
        EXPECT_EQ (echoed[1], packet);
    }
} // namespace
} // namespace kestrelix::test
