/*
 * Checks how WebSocketClient and BeastWebSocket reach the relay through an HTTP proxy taken from
 * the environment. ProxyEnvironment sets the proxy variables for one scope and restores them
 * afterwards. RelayClientProxy adds a second fake process that acts as the proxy; its logged lines
 * show which tunnels and credentials it saw. The cases cover a working tunnel, certificate checks
 * through it, no_proxy bypasses, credentials, refusing or misbehaving proxies, unusable settings
 * and a silent proxy.
 */
#include "RelayClientFixture.h"

#include "platform/linux/BeastWebSocket.h"

#include <cstdlib>
#include <map>
#include <thread>

namespace kestrelix::test
{
namespace
{
    using namespace std::chrono_literals;

    // Sets the proxy variables for one test and puts the old values back.
    class ProxyEnvironment
    {
    public:
        explicit ProxyEnvironment (const std::map<std::string, std::string>& values)
        {
            // All six variables, in lower and upper case, are saved if set and then cleared, so a
            // proxy from the machine's own environment never leaks into a test; only the given
            // values are set after that.
            for (const auto* name : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            {
                if (const auto* old = std::getenv (name))
                    saved[name] = old;
                unsetenv (name);
            }
            for (const auto& [name, value] : values)
                setenv (name.c_str(), value.c_str(), 1);
        }

        ~ProxyEnvironment()
        {
            // All six are cleared again before restoring, so a variable that was unset beforehand
            // ends up unset instead of keeping the test's value.
            for (const auto* name : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
                unsetenv (name);
            for (const auto& [name, value] : saved)
                setenv (name.c_str(), value.c_str(), 1);
        }

    private:
        std::map<std::string, std::string> saved;
    };

    class RelayClientProxy : public RelayClientFixture
    {
    protected:
        void startProxy (const std::vector<std::string>& arguments = {})
        {
            ASSERT_TRUE (proxy.start (arguments)) << "the proxy did not start";
        }

        std::string proxyUrl (const std::string& userInformation = {}) const
        {
            return "http://" + userInformation + "127.0.0.1:" + std::to_string (proxy.port());
        }

        // Connects a fresh client that must end without opening; its one reason.
        static std::string reasonOfFailedConnect (const std::string& url)
        {
            CallbackLog connectionLog;
            WebSocketClient connection;
            attach (connection, connectionLog);
            // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
            // that return void, and this one returns the reason.
            EXPECT_TRUE (connection.connect (url));
            EXPECT_TRUE (connectionLog.waitForClose());
            EXPECT_EQ (connectionLog.openCount(), 0);
            const auto reasons = connectionLog.closeReasons();
            EXPECT_EQ (reasons.size(), 1u);
            // Returns an empty string when no reason came, so the caller's find fails instead of
            // indexing an empty vector.
            return reasons.empty() ? std::string() : reasons[0];
        }

        WsServerProcess proxy { TESSANE_CONNECT_PROXY_SCRIPT };
    };

    TEST_F (RelayClientProxy, TheRelayIsReachedThroughTheTunnelWithItsOwnName)
    {
        startServer ({ "--scenario", "echo" });
        startProxy();

        for (const char* variable : { "https_proxy", "HTTPS_PROXY", "all_proxy" })
        {
            SCOPED_TRACE (variable);
            const ProxyEnvironment environment ({ { variable, proxyUrl() } });
            CallbackLog connectionLog;
            WebSocketClient connection;
            attach (connection, connectionLog);

            ASSERT_TRUE (connection.connect (urlFor ("localhost")));
            // The proxy's log must show a tunnel requested to localhost by name with the relay's
            // port, before the WebSocket opens.
            EXPECT_TRUE (proxy.waitForLine ("connect localhost:" + std::to_string (server.port()), 5000ms));
            EXPECT_TRUE (proxy.waitForLine ("tunnel open", 5000ms));
            ASSERT_TRUE (connectionLog.waitForOpen());
            EXPECT_TRUE (server.waitForLine ("path /ws?c=abc", 5000ms));

            const std::vector<uint8_t> packet { 'A', 'U', 'D', '0', 1, 2, 3 };
            connection.sendBinary (packet.data(), static_cast<int> (packet.size()));
            ASSERT_TRUE (connectionLog.waitForMessages (1));
            EXPECT_EQ (connectionLog.received()[0], packet);

            connection.close();
            EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
        }
    }

    TEST_F (RelayClientProxy, CertificatesAreCheckedAgainstTheRelayThroughTheTunnel)
    {
        // Only the proxy is started from the fixture here; each row starts its own relay with the
        // wrong-name or the untrusted certificate set.
        startProxy();
        const ProxyEnvironment environment ({ { "https_proxy", proxyUrl() } });

        for (const std::string set : { "wrongname", "untrusted" })
        {
            SCOPED_TRACE (set);
            WsServerProcess relay;
            const auto& certificates = testCertificates();
            ASSERT_TRUE (relay.start ({ "--scenario", "echo", "--cert", certificates.pem (set, "server.pem"), "--key",
                                        certificates.pem (set, "server-key.pem") }));

            const auto reason = reasonOfFailedConnect ("wss://localhost:" + std::to_string (relay.port()) + "/ws?c=abc");
            EXPECT_NE (reason.find ("TLS"), std::string::npos) << reason;
            EXPECT_TRUE (proxy.waitForLine ("tunnel open", 5000ms)) << "the failure came after the tunnel";
            // No path line within 300 ms means the failed check left the relay without an upgrade
            // request.
            EXPECT_FALSE (relay.waitForLineStart ("path", 300ms).has_value());
        }
    }

    TEST_F (RelayClientProxy, HostsInNoProxyAreReachedStraight)
    {
        startServer ({ "--scenario", "echo" });
        startProxy();

        // Four no_proxy forms: the exact name, a suffix with a leading dot, a list that mixes an
        // address range with another name, and the wildcard.
        for (const std::string list : { "localhost", ".localhost", "127.0.0.0/8, other.example", "*" })
        {
            SCOPED_TRACE (list);
            const ProxyEnvironment environment ({ { "https_proxy", proxyUrl() }, { "no_proxy", list } });
            CallbackLog connectionLog;
            WebSocketClient connection;
            attach (connection, connectionLog);
            // The list holding a slash gives an address range, so that row connects by address;
            // the other rows use localhost.
            const auto host = list.find ('/') != std::string::npos ? "127.0.0.1" : "localhost";
            ASSERT_TRUE (connection.connect (urlFor (host)));
            ASSERT_TRUE (connectionLog.waitForOpen());
            connection.close();
            EXPECT_TRUE (server.waitForLine ("closed 1000", 5000ms));
        }

        // The proxy was running and set in every row, so an empty proxy log shows that each
        // connection went straight to the relay.
        EXPECT_FALSE (proxy.nextLine (200ms).has_value()) << "nothing went through the proxy";
    }

    TEST_F (RelayClientProxy, CredentialsFromTheProxyAddressAreSent)
    {
        startServer ({ "--scenario", "echo" });
        startProxy ({ "--user", "us@er", "--password", "p:ss" });

        // %40 decodes to @ and %3A decodes to :, giving the user us@er and the password p:ss,
        // which are what the proxy was started with.
        const ProxyEnvironment environment ({ { "https_proxy", proxyUrl ("us%40er:p%3Ass@") } });
        ASSERT_TRUE (client.connect (urlFor ("localhost")));
        EXPECT_TRUE (proxy.waitForLine ("auth ok", 5000ms));
        EXPECT_TRUE (log.waitForOpen());
        // Ended before the variables are put back: no thread of it reads them then.
        client.close();
    }

    // One refusing proxy per row: its arguments, the user information placed in the proxy URL, and
    // a phrase the close reason must contain.
    struct ProxyFailure
    {
        std::vector<std::string> proxyArguments;
        std::string userInformation;
        std::string reasonPart;
    };

    TEST_F (RelayClientProxy, AProxyThatDoesNotOpenATunnelEndsTheConnection)
    {
        startServer ({ "--scenario", "echo" });

        const std::vector<ProxyFailure> failures {
            { { "--scenario", "refuse" }, "", "refused the tunnel (403)" },
            { { "--user", "u", "--password", "right" }, "", "authentication required (407)" },
            { { "--user", "u", "--password", "right" }, "u:wrong@", "authentication required (407)" },
            { { "--scenario", "chatty" }, "", "data after its answer" },
        };

        for (const auto& failure : failures)
        {
            SCOPED_TRACE (failure.reasonPart + " " + failure.userInformation);
            // The fixture's proxy is stopped and restarted for each row with that row's arguments,
            // so the proxy URL built next uses its current port.
            proxy.stop();
            startProxy (failure.proxyArguments);
            const ProxyEnvironment environment ({ { "https_proxy", proxyUrl (failure.userInformation) } });

            const auto reason = reasonOfFailedConnect (urlFor ("localhost"));
            EXPECT_NE (reason.find (failure.reasonPart), std::string::npos) << reason;
        }

        // Checked once after all rows: none of the failures let a connection go around the proxy
        // to the relay.
        EXPECT_FALSE (server.waitForLineStart ("path", 200ms).has_value()) << "no upgrade reached the relay";
    }

    TEST_F (RelayClientProxy, AnUnusableProxySettingFailsInsteadOfGoingAround)
    {
        startServer ({ "--scenario", "echo" });

        for (const std::string setting : { "socks5://127.0.0.1:1080", "http://bad host:1", "http://127.0.0.1:1" })
        {
            SCOPED_TRACE (setting);
            const ProxyEnvironment environment ({ { "https_proxy", setting } });
            const auto reason = reasonOfFailedConnect (urlFor ("localhost"));
            // rfind with position 0 can only match at the start, so this checks that the reason
            // begins with proxy, whether the setting has a SOCKS scheme, a host with a space or
            // port 1.
            EXPECT_EQ (reason.rfind ("proxy", 0), 0u) << reason;
        }

        // The relay's empty log shows that none of the three settings fell back to a direct
        // connection.
        EXPECT_FALSE (server.waitForLineStart ("path", 200ms).has_value());
    }

    TEST_F (RelayClientProxy, ASilentProxyTimesOut)
    {
        startServer ({ "--scenario", "echo" });
        startProxy ({ "--scenario", "stall" });

        // BeastWebSocket is built directly so that the proxy limit can be set; no onBinary is set
        // because no data is expected.
        BeastWebSocket::Callbacks callbacks;
        callbacks.onOpen = [this]
        { log.opened(); };
        callbacks.onClose = [this] (const std::string& reason)
        { log.closed (reason); };

        BeastWebSocket::Limits limits;
        limits.proxyTimeoutMs = 300;
        const auto url = BeastWebSocketUrl::parse (urlFor ("localhost"));
        ASSERT_TRUE (url.has_value());
        const auto setting = proxyUrl();
        // The lookup answers only https_proxy, returning the setting it captured by value, so the
        // pointer stays valid while the lambda lives. Every other name gets null, so the real
        // environment plays no part.
        const auto route = BeastWebSocketProxy::forRelay (*url, [setting] (const char* name) -> const char*
                                                          { return std::string (name) == "https_proxy" ? setting.c_str() : nullptr; });
        ASSERT_EQ (route.route, BeastWebSocketProxy::Route::tunnel);

        // Well inside the default ten seconds: the limit given is the one applied.
        BeastWebSocket connection (*url, callbacks, limits, route);
        ASSERT_TRUE (connection.start());
        ASSERT_TRUE (log.waitForClose (5000ms));
        EXPECT_EQ (log.openCount(), 0);
        EXPECT_EQ (log.closeReasons().front().rfind ("proxy", 0), 0u) << log.closeReasons().front();
        // The proxy logged the tunnel request, so the time-out came after the request had reached
        // it.
        EXPECT_TRUE (proxy.waitForLine ("connect localhost:" + std::to_string (server.port()), 1000ms));
    }
} // namespace
} // namespace kestrelix::test
