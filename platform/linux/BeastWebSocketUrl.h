#pragma once

#include <optional>
#include <string>

namespace kestrelix
{
// A "wss://" URL split into what the TLS connection and the upgrade request
// need. Only secure URLs are taken: the relay is always reached over TLS.
struct BeastWebSocketUrl
{
    std::string host;           // name or address, IPv6 without brackets
    std::string port;           // decimal, 443 when the URL names none
    std::string target;         // path and query of the upgrade request, starts with '/'
    std::string hostHeader;     // the Host header: host, plus ":port" when not 443
    bool hostIsAddress = false; // an IPv4 or IPv6 literal (no SNI, IP verification)

    // Empty for anything but a well-formed "wss://" URL: a host of letters,
    // digits, '-' and '.' (or a bracketed IPv6 address), an optional port
    // 1..65535, no user information or fragment, and a target of printable
    // ASCII without spaces, so nothing from the URL can split the request.
    // Any thread.
    static std::optional<BeastWebSocketUrl> parse (const std::string& text);
};
} // namespace kestrelix
