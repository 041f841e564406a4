#include "platform/linux/BeastWebSocketProxy.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrelix::test
{
namespace
{
    using Route = BeastWebSocketProxy::Route;

    BeastWebSocketUrl relay (const std::string& text = "wss://relay.example/ws?c=abc")
    {
        return *BeastWebSocketUrl::parse (text);
    }

    BeastWebSocketProxy::Environment environmentOf (const std::map<std::string, std::string>& variables)
    {
        return [variables] (const char* name) -> const char*
        {
            const auto found = variables.find (name);
            return found == variables.end() ? nullptr : found->second.c_str();
        };
    }

    struct RouteCase
    {
        std::map<std::string, std::string> environment;
        Route route;
        std::string host;
        std::string port;
    };

    TEST (BeastWebSocketProxy, ReadsTheVariablesInLibcurlsOrder)
    {
        const std::vector<RouteCase> cases {
            { {}, Route::direct, "", "" },
            { { { "https_proxy", "" } }, Route::direct, "", "" },          // empty is unset
            { { { "http_proxy", "http://p:1" } }, Route::direct, "", "" }, // not for https
            { { { "https_proxy", "http://proxy.example:3128" } }, Route::tunnel, "proxy.example", "3128" },
            { { { "HTTPS_PROXY", "http://upper.example:8080" } }, Route::tunnel, "upper.example", "8080" },
            { { { "https_proxy", "http://lower.example:1" }, { "HTTPS_PROXY", "http://upper.example:2" } },
              Route::tunnel,
              "lower.example",
              "1" },
            { { { "all_proxy", "http://all.example:3" } }, Route::tunnel, "all.example", "3" },
            { { { "ALL_PROXY", "http://all.example:4" }, { "https_proxy", "http://first.example:5" } },
              Route::tunnel,
              "first.example",
              "5" },
            { { { "https_proxy", "proxy.example" } }, Route::tunnel, "proxy.example", "1080" }, // no scheme, no port
            { { { "https_proxy", " HTTP://10.0.0.1:3128/ " } }, Route::tunnel, "10.0.0.1", "3128" },
            { { { "https_proxy", "http://[::1]:3128" } }, Route::tunnel, "::1", "3128" },
            { { { "https_proxy", "http://[fd00::1]" } }, Route::tunnel, "fd00::1", "1080" },
            { { { "https_proxy", "socks5://127.0.0.1:1080" } }, Route::unusable, "", "" },
            { { { "https_proxy", "https://proxy.example:443" } }, Route::unusable, "", "" },
            { { { "https_proxy", "http://proxy.example:99999" } }, Route::unusable, "", "" },
            { { { "https_proxy", "http://bad host:1" } }, Route::unusable, "", "" },
            { { { "https_proxy", "http://" } }, Route::unusable, "", "" },
            { { { "https_proxy", "http://p.example:1" }, { "no_proxy", "relay.example" } }, Route::direct, "", "" },
            { { { "https_proxy", "http://p.example:1" }, { "NO_PROXY", "*" } }, Route::direct, "", "" },
            { { { "https_proxy", "http://p.example:1" }, { "no_proxy", "other.example" }, { "NO_PROXY", "*" } },
              Route::tunnel,
              "p.example",
              "1" }, // the lower-case list is the one read
        };

        for (const auto& c : cases)
        {
            std::string shown;
            for (const auto& [name, value] : c.environment)
                shown += name + "=" + value + " ";
            SCOPED_TRACE (shown);

            const auto proxy = BeastWebSocketProxy::forRelay (relay(), environmentOf (c.environment));
            EXPECT_EQ (proxy.route, c.route);
            EXPECT_EQ (proxy.host, c.host);
            EXPECT_EQ (proxy.port, c.port);
            EXPECT_EQ (proxy.reason.empty(), c.route != Route::unusable) << proxy.reason;
        }
    }

    TEST (BeastWebSocketProxy, NoProxyListMatchesNamesDomainsAndAddresses)
    {
        struct Case
        {
            const char* list;
            const char* host;
            bool exempt;
        };

        const Case cases[] {
            { "relay.example", "relay.example", true },
            { "RELAY.example", "relay.EXAMPLE", true },
            { "example", "relay.example", true }, // a sub-domain
            { ".example", "relay.example", true },
            { "example.", "relay.example", true },
            { "lay.example", "relay.example", false }, // not at a label boundary
            { "relay.example.com", "relay.example", false },
            { "a.example, relay.example", "relay.example", true },
            { "a.example,,  b.example", "relay.example", false },
            { " * ", "relay.example", true },
            { "*.example", "relay.example", false }, // no wildcards inside a list
            { "", "relay.example", false },
            { "127.0.0.1", "127.0.0.1", true },
            { "127.0.0.2", "127.0.0.1", false },
            { "127.0.0.0/8", "127.0.0.1", true },
            { "10.0.0.0/8", "127.0.0.1", false },
            { "192.168.1.0/24", "192.168.1.77", true },
            { "192.168.1.0/25", "192.168.1.200", false },
            { "0.0.0.0/0", "8.8.8.8", true },
            { "10.0.0.0/33", "10.0.0.1", false }, // a prefix longer than the address
            { "10.0.0.0/x", "10.0.0.1", false },
            { "::1", "::1", true },
            { "[::1]", "::1", true },
            { "fd00::/8", "fd12::1", true },
            { "fd00::/8", "fe80::1", false },
            { "10.0.0.0/8", "fd00::1", false },  // families differ
            { "127.0.0.1", "localhost", false }, // names are not resolved
        };

        for (const auto& c : cases)
            EXPECT_EQ (BeastWebSocketProxy::exempts (c.list, c.host), c.exempt) << c.list << " / " << c.host;
    }

    TEST (BeastWebSocketProxy, ConnectNamesTheRelayAndCarriesCredentials)
    {
        const auto plain = BeastWebSocketProxy::forRelay (relay(), environmentOf ({ { "https_proxy", "http://p.example:3128" } }));
        EXPECT_EQ (plain.connectRequest (relay()),
                   "CONNECT relay.example:443 HTTP/1.1\r\nHost: relay.example:443\r\n\r\n");

        const auto v6 = relay ("wss://[2001:db8::5]:8443/ws");
        EXPECT_EQ (plain.connectRequest (v6), "CONNECT [2001:db8::5]:8443 HTTP/1.1\r\nHost: [2001:db8::5]:8443\r\n\r\n");

        // User and password are percent-decoded, then sent as Basic credentials.
        const auto withUser = BeastWebSocketProxy::forRelay (
            relay(), environmentOf ({ { "https_proxy", "http://us%40er:p%3Ass@p.example:3128" } }));
        ASSERT_EQ (withUser.route, Route::tunnel);
        EXPECT_EQ (withUser.host, "p.example");
        EXPECT_EQ (withUser.authorization, "Basic dXNAZXI6cDpzcw=="); // "us@er:p:ss"
        EXPECT_NE (withUser.connectRequest (relay()).find ("\r\nProxy-Authorization: Basic dXNAZXI6cDpzcw==\r\n\r\n"),
                   std::string::npos);

        const auto userOnly = BeastWebSocketProxy::forRelay (relay(), environmentOf ({ { "https_proxy", "http://a@p.example" } }));
        EXPECT_EQ (userOnly.authorization, "Basic YTo="); // "a:"
    }
} // namespace
} // namespace kestrelix::test
