#pragma once

#include "BeastWebSocketUrl.h"

#include <functional>
#include <string>

namespace kestrelix
{
// How the relay connection reaches its host: straight, or through an HTTP
// proxy tunnel (CONNECT) when the environment names one, as libcurl reads it
// for the HTTPS requests: https_proxy, then HTTPS_PROXY, then all_proxy and
// ALL_PROXY; no_proxy (or NO_PROXY) lists hosts that are reached straight.
// TLS always runs end to end with the relay host, so certificate checks do
// not depend on the route.
struct BeastWebSocketProxy
{
    enum class Route
    {
        direct,
        tunnel,
        unusable // a proxy is set but cannot be used; the connection fails with `reason`
    };

    Route route = Route::direct;
    std::string host; // the proxy, IPv6 without brackets
    std::string port; // decimal; 1080 when the setting names none, as libcurl does
    bool hostIsAddress = false;
    std::string authorization; // the Proxy-Authorization value, empty without user information
    std::string reason;        // why a set proxy is unusable

    // The CONNECT request that opens a tunnel to the relay.
    std::string connectRequest (const BeastWebSocketUrl& relay) const;

    using Environment = std::function<const char*(const char* name)>;

    // The route to `relay` under these environment variables (std::getenv by
    // default). Only "http://" proxies (or none named) are supported. Any thread.
    static BeastWebSocketProxy forRelay (const BeastWebSocketUrl& relay, const Environment& environment = {});

    // True when the no_proxy list `list` exempts `host`: "*" exempts every
    // host; an entry exempts the name itself and its sub-domains (a leading
    // "." is ignored), an address equal to it, or one inside it when it is
    // written as address/prefix.
    static bool exempts (const std::string& list, const std::string& host);
};
} // namespace kestrelix
