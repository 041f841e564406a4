/*
 * Chooses how to reach the relay host from the proxy environment variables. When no proxy is set,
 * or the host matches the exemption list, the result is the default straight route. Otherwise the
 * setting is parsed into a CONNECT tunnel, with optional Basic credentials, or into an unusable
 * route that carries a reason. Exemption entries are separated by commas and match as a domain
 * suffix on label boundaries, an exact address, or an address/prefix network. connectRequest then
 * builds the request sent to the tunnel proxy.
 */
#include "BeastWebSocketProxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace kestrelix
{
namespace
{
    // Appended when the proxy setting names no port.
    constexpr const char* defaultProxyPort = "1080";

    char lower (char c)
    {
        // Lowercases ASCII only and does not depend on the locale.
        return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
    }

    bool equalIgnoringCase (const std::string& a, const std::string& b)
    {
        if (a.size() != b.size())
            return false;

        for (std::size_t i = 0; i < a.size(); ++i)
            if (lower (a[i]) != lower (b[i]))
                return false;

        return true;
    }

    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t");
        if (first == std::string::npos)
            return {};
        // Only the outer spaces and tabs go: " a b\t" becomes "a b".
        return text.substr (first, text.find_last_not_of (" \t") - first + 1);
    }

    std::string withoutBrackets (const std::string& host)
    {
        // "[::1]" becomes "::1"; a lone "[" is left as it is.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            return host.substr (1, host.size() - 2);
        return host;
    }

    // The first variable of `names` that is set and not empty.
    const char* firstSet (const BeastWebSocketProxy::Environment& environment, std::initializer_list<const char*> names)
    {
        // An empty value counts as unset, so https_proxy="" falls through to HTTPS_PROXY.
        for (const auto* name : names)
            if (const auto* value = environment (name); value != nullptr && *value != 0)
                return value;
        return nullptr;
    }

    int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::string percentDecoded (const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            // An escape needs two hex digits after it: "a%41" decodes to "aA". "%4" and "%zz" are
            // copied unchanged.
            if (text[i] == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
            {
                out += static_cast<char> (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
                i += 2;
            }
            else
            {
                out += text[i];
            }
        }
        return out;
    }

    std::string base64 (const std::string& bytes)
    {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;

        // Every 3 bytes become 4 characters: "a:b" gives "YTpi". Padding fills a short last group:
        // "a" gives "YQ==".
        for (std::size_t i = 0; i < bytes.size(); i += 3)
        {
            const auto left = bytes.size() - i;
            uint32_t group = static_cast<uint32_t> (static_cast<unsigned char> (bytes[i])) << 16;
            if (left > 1)
                group |= static_cast<uint32_t> (static_cast<unsigned char> (bytes[i + 1])) << 8;
            if (left > 2)
                group |= static_cast<uint32_t> (static_cast<unsigned char> (bytes[i + 2]));

            out += alphabet[(group >> 18) & 63];
            out += alphabet[(group >> 12) & 63];
            out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
            out += left > 2 ? alphabet[group & 63] : '=';
        }
        return out;
    }

    // An IPv4 or IPv6 address as 4 or 16 bytes; empty when `text` is neither.
    std::string addressBytes (const std::string& text)
    {
        std::array<unsigned char, 16> bytes {};
        // IPv4 is tried first; the bytes come out in network order.
        if (inet_pton (AF_INET, text.c_str(), bytes.data()) == 1)
            return std::string (reinterpret_cast<const char*> (bytes.data()), 4);
        if (inet_pton (AF_INET6, text.c_str(), bytes.data()) == 1)
            return std::string (reinterpret_cast<const char*> (bytes.data()), 16);
        return {};
    }

    bool insideNetwork (const std::string& host, const std::string& network, const std::string& prefixText)
    {
        const auto a = addressBytes (host);
        const auto n = addressBytes (network);
        // Addresses of different families never match. The prefix must be 1 to 3 digits, which
        // keeps atoi far from overflow.
        if (a.empty() || a.size() != n.size() || prefixText.empty() || prefixText.size() > 3
            || prefixText.find_first_not_of ("0123456789") != std::string::npos)
            return false;

        const auto prefix = static_cast<std::size_t> (std::atoi (prefixText.c_str()));
        if (prefix > a.size() * 8)
            return false;

        for (std::size_t bit = 0; bit < prefix; ++bit)
        {
            const auto mask = static_cast<unsigned char> (0x80u >> (bit % 8));
            if ((static_cast<unsigned char> (a[bit / 8]) & mask) != (static_cast<unsigned char> (n[bit / 8]) & mask))
                return false;
        }
        return true;
    }

    bool entryExempts (std::string entry, std::string host)
    {
        // Strips a trailing dot so that "example.com." is matched like "example.com".
        if (! host.empty() && host.back() == '.')
            host.pop_back();

        if (! addressBytes (host).empty())
        {
            const auto slash = entry.find ('/');
            if (slash != std::string::npos)
                return insideNetwork (host, withoutBrackets (entry.substr (0, slash)), entry.substr (slash + 1));
            return equalIgnoringCase (withoutBrackets (entry), host);
        }

        // ".example.com" and "example.com" both match "example.com" and "a.example.com". They do
        // not match "badexample.com", because a dot must come just before the matched tail.
        if (! entry.empty() && entry.front() == '.')
            entry.erase (0, 1);
        if (! entry.empty() && entry.back() == '.')
            entry.pop_back();
        if (entry.empty() || entry.size() > host.size())
            return false;

        const auto tail = host.substr (host.size() - entry.size());
        return equalIgnoringCase (tail, entry) && (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.');
    }

    BeastWebSocketProxy unusable (const std::string& reason)
    {
        BeastWebSocketProxy proxy;
        proxy.route = BeastWebSocketProxy::Route::unusable;
        proxy.reason = reason;
        return proxy;
    }

    BeastWebSocketProxy parseProxy (std::string text)
    {
        text = trimmed (text);

        // Text with no scheme is taken as host[:port]; of the schemes, only http is accepted.
        const auto schemeEnd = text.find ("://");
        if (schemeEnd != std::string::npos)
        {
            const auto scheme = text.substr (0, schemeEnd);
            if (! equalIgnoringCase (scheme, "http"))
                return unusable ("proxy scheme " + scheme + " is not supported");
            text.erase (0, schemeEnd + 3);
        }

        // Whatever follows the authority (a "/" and a path) means nothing here.
        text = text.substr (0, text.find ('/'));

        std::string authorization;
        // The last '@' ends the credentials, so an unencoded '@' in the password stays part of it.
        const auto at = text.rfind ('@');
        if (at != std::string::npos)
        {
            const auto userInformation = text.substr (0, at);
            // Only the first colon splits user from password, so the password may contain colons.
            // With no colon the password is empty.
            const auto colon = userInformation.find (':');
            const auto user = percentDecoded (userInformation.substr (0, colon));
            const auto password = colon == std::string::npos ? std::string() : percentDecoded (userInformation.substr (colon + 1));
            authorization = "Basic " + base64 (user + ":" + password);
            text.erase (0, at + 1);
        }

        const bool bracketed = ! text.empty() && text.front() == '[';
        // For a bracketed IPv6 host the port colon is the one after ']': "[::1]" has none, so the
        // default port is appended.
        const auto portColon = bracketed ? text.find ("]:") : text.find (':');
        const bool hasPort = portColon != std::string::npos;
        const auto authority = hasPort ? text : text + ":" + defaultProxyPort;

        // The relay URL's own checks of host and port apply to the proxy too.
        const auto parsed = BeastWebSocketUrl::parse ("wss://" + authority + "/");
        // The proxy is rejected when its host or port fails the same parsing as the relay URL.
        if (! parsed.has_value())
            return unusable ("proxy address is not usable");

        BeastWebSocketProxy proxy;
        proxy.route = BeastWebSocketProxy::Route::tunnel;
        proxy.host = parsed->host;
        proxy.port = parsed->port;
        proxy.hostIsAddress = parsed->hostIsAddress;
        proxy.authorization = authorization;
        return proxy;
    }
} // namespace

std::string BeastWebSocketProxy::connectRequest (const BeastWebSocketUrl& relay) const
{
    // An IPv6 relay host is bracketed again, so "2001:db8::1" with port "8443" becomes
    // "[2001:db8::1]:8443" in both the CONNECT line and the Host header.
    const auto authority = (relay.host.find (':') != std::string::npos ? "[" + relay.host + "]" : relay.host) + ":"
                           + relay.port;
    auto request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (! authorization.empty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    return request + "\r\n";
}

bool BeastWebSocketProxy::exempts (const std::string& list, const std::string& host)
{
    // A list that is just "*" exempts every host.
    if (trimmed (list) == "*")
        return true;

    std::size_t start = 0;
    // The `<=` lets the loop visit the empty entry after a trailing comma; empty entries such as
    // those in "a,,b" are skipped.
    while (start <= list.size())
    {
        auto end = list.find (',', start);
        if (end == std::string::npos)
            end = list.size();

        const auto entry = trimmed (list.substr (start, end - start));
        if (! entry.empty() && entryExempts (entry, host))
            return true;

        start = end + 1;
    }
    return false;
}

BeastWebSocketProxy BeastWebSocketProxy::forRelay (const BeastWebSocketUrl& relay, const Environment& environment)
{
    // Without a supplied Environment, variables are read from the process environment through
    // getenv.
    const Environment read = environment ? environment : [] (const char* name) -> const char*
    { return std::getenv (name); };

    // https_proxy wins over all_proxy, and each lowercase name is checked before its uppercase
    // form; the first one with a non-empty value is used.
    const auto* setting = firstSet (read, { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" });
    if (setting == nullptr)
        return {};

    // Exemptions are checked before parsing, so an exempted host goes straight even when the proxy
    // setting is malformed.
    if (const auto* exemptions = firstSet (read, { "no_proxy", "NO_PROXY" });
        exemptions != nullptr && exempts (exemptions, relay.host))
        return {};

    return parseProxy (setting);
}
} // namespace kestrelix
