/*
 * Checks BeastWebSocketUrl::parse against two tables. The first holds accepted wss URLs with the
 * host, port, request target, Host header value and address flag that each one must split into.
 * The second holds strings that must yield no value. Every row runs under SCOPED_TRACE with its
 * text, so a failure names the URL that caused it.
 */
#include "platform/linux/BeastWebSocketUrl.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    struct AcceptedUrl
    {
        const char* text;
        const char* host;
        const char* port;
        const char* target;
        const char* hostHeader;
        bool isAddress;
    };

    TEST (BeastWebSocketUrl, SplitsAcceptedUrls)
    {
        // The rows show the normalisations. No port means 443, and the Host header drops the port
        // only when it is 443, so an explicit :443 gives the bare name while :8443 keeps it. The
        // scheme matches in any case while the host keeps its case, a query without a path gains a
        // leading slash, a trailing dot is dropped, IPv6 brackets leave the host but stay in the
        // header, and 00080 becomes 80.
        const AcceptedUrl table[] = {
            { "wss://relay.example/ws?c=abc", "relay.example", "443", "/ws?c=abc", "relay.example", false },
            { "wss://relay.example:8443/ws?c=a%20b", "relay.example", "8443", "/ws?c=a%20b", "relay.example:8443", false },
            { "wss://relay.example:443/ws", "relay.example", "443", "/ws", "relay.example", false },
            { "WSS://Relay.Example", "Relay.Example", "443", "/", "Relay.Example", false },
            { "wss://relay.example?c=1", "relay.example", "443", "/?c=1", "relay.example", false },
            { "wss://relay.example./ws", "relay.example", "443", "/ws", "relay.example", false },
            { "wss://127.0.0.1:9000/ws", "127.0.0.1", "9000", "/ws", "127.0.0.1:9000", true },
            { "wss://[::1]:9000/ws", "::1", "9000", "/ws", "[::1]:9000", true },
            { "wss://[::1]/ws", "::1", "443", "/ws", "[::1]", true },
            { "wss://relay.example:00080/", "relay.example", "80", "/", "relay.example:80", false },
        };

        for (const auto& row : table)
        {
            SCOPED_TRACE (row.text);
            const auto url = BeastWebSocketUrl::parse (row.text);
            ASSERT_TRUE (url.has_value());
            EXPECT_EQ (url->host, row.host);
            EXPECT_EQ (url->port, row.port);
            EXPECT_EQ (url->target, row.target);
            EXPECT_EQ (url->hostHeader, row.hostHeader);
            EXPECT_EQ (url->hostIsAddress, row.isAddress);
        }
    }

    TEST (BeastWebSocketUrl, RefusesUrlsThatAreNotPlainSecureWebSockets)
    {
        // 25 characters of URL plus 3000 of query gives 3025 characters, a length the parser must
        // turn down.
        const std::string tooLong = "wss://relay.example/ws?c=" + std::string (3000, 'a');
        // A label of 64 characters, one past the 63 that a DNS label may hold.
        const std::string longLabel = "wss://" + std::string (64, 'a') + ".example/";

        // The row built with an explicit length of 28 keeps its embedded NUL: 25 characters of
        // prefix, then a, NUL and b. Without the count the string would end at the NUL, and the
        // row would test a different URL.
        const std::string table[] = {
            "",
            "relay.example/ws",
            "ws://relay.example/ws", // the relay is reached over TLS only
            "https://relay.example/ws",
            "wss://",
            "wss:///ws",
            "wss://:443/ws",
            "wss://relay.example:/ws",
            "wss://relay.example:0/ws",
            "wss://relay.example:65536/ws",
            "wss://relay.example:123456/ws",
            "wss://relay.example:-1/ws",
            "wss://relay.example:44a/ws",
            "wss://user@relay.example/ws",
            "wss://user:pw@relay.example/ws",
            "wss://relay example/ws",
            "wss://relay_example/ws",
            "wss://-relay.example/ws",
            "wss://relay-.example/ws",
            "wss://relay..example/ws",
            "wss://.relay.example/ws",
            "wss://relay.example/ws?c=a b",
            "wss://relay.example/ws?c=a\r\nX-Injected: 1",
            "wss://relay.example/ws?c=\x7f",
            "wss://relay.example/ws?c=\xc3\xa9",
            "wss://relay.example/ws#fragment",
            "wss://[::1/ws",
            "wss://[not-an-address]/ws",
            "wss://[::1]x/ws",
            std::string ("wss://relay.example/ws?c=a\0b", 28),
            tooLong,
            longLabel,
        };

        for (const auto& text : table)
        {
            SCOPED_TRACE (text);
            EXPECT_FALSE (BeastWebSocketUrl::parse (text).has_value());
        }
    }
} // namespace
} // namespace kestrelix
