#include "BeastWebSocketUrl.h"

#include <arpa/inet.h>

#include <cstddef>

namespace kestrelix
{
namespace
{
    constexpr std::size_t maxUrlLength = 2048;
    constexpr std::size_t maxHostLength = 253;
    constexpr std::size_t maxLabelLength = 63;

    bool startsWithIgnoringCase (const std::string& text, const char* prefix)
    {
        // Only `text` is folded to lower case, so `prefix` must be written in lower case; a `text`
        // shorter than the prefix fails when it runs out.
        for (std::size_t i = 0; prefix[i] != 0; ++i)
        {
            if (i >= text.size())
                return false;

            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');

            if (c != prefix[i])
                return false;
        }

        return true;
    }

    bool isNameCharacter (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    }

    bool isValidHostName (const std::string& host)
    {
        if (host.empty() || host.size() > maxHostLength)
            return false;

        std::size_t labelStart = 0;

        // The loop runs one step past the end so the last label is checked as if a '.' followed
        // it: for "a.b" the label ends are found at i=1 and i=3. A leading, trailing or doubled
        // dot gives a label of length 0 and fails, and so does the lone host ".".
        for (std::size_t i = 0; i <= host.size(); ++i)
        {
            if (i < host.size() && host[i] != '.')
            {
                if (! isNameCharacter (host[i]))
                    return false;
                continue;
            }

            const auto length = i - labelStart;
            if (length == 0 || length > maxLabelLength || host[labelStart] == '-' || host[i - 1] == '-')
                return false;

            labelStart = i + 1;
        }

        return true;
    }

    bool parsePort (const std::string& text, std::string& port)
    {
        // Five digits at most keeps `value` far from overflow before the range check. Leading
        // zeros pass and `to_string` drops them, so "0443" becomes "443" and counts as the default
        // port below.
        if (text.empty() || text.size() > 5)
            return false;

        long value = 0;
        for (char c : text)
        {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }

        if (value < 1 || value > 65535)
            return false;

        port = std::to_string (value);
        return true;
    }

    bool isValidTarget (const std::string& target)
    {
        for (char c : target)
        {
            const auto byte = static_cast<unsigned char> (c);
            // Control bytes, space, DEL and every non-ASCII byte are refused, and so is '#', so
            // the target holds no fragment and cannot split the request line.
            if (byte <= 0x20 || byte >= 0x7f || c == '#')
                return false;
        }

        return true;
    }
} // namespace

std::optional<BeastWebSocketUrl> BeastWebSocketUrl::parse (const std::string& text)
{
    static constexpr char scheme[] = "wss://";

    if (text.size() > maxUrlLength || ! startsWithIgnoringCase (text, scheme))
        return std::nullopt;

    const auto authorityStart = sizeof (scheme) - 1;
    auto authorityEnd = text.find_first_of ("/?", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = text.size();

    const auto authority = text.substr (authorityStart, authorityEnd - authorityStart);
    // An '@' means user information, which is never accepted.
    if (authority.find ('@') != std::string::npos)
        return std::nullopt;

    BeastWebSocketUrl url;
    std::string portText;
    bool hasPort = false;

    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            return std::nullopt;

        // `close - 1` is the length between the brackets: "[::1]:8443" gives host "::1" and port
        // text "8443". Anything after ']' must start with ':'.
        url.host = authority.substr (1, close - 1);
        in6_addr address {};
        if (inet_pton (AF_INET6, url.host.c_str(), &address) != 1)
            return std::nullopt;

        url.hostIsAddress = true;
        const auto rest = authority.substr (close + 1);
        if (! rest.empty())
        {
            if (rest.front() != ':')
                return std::nullopt;
            hasPort = true;
            portText = rest.substr (1);
        }
    }
    else
    {
        const auto colon = authority.find (':');
        // With no colon, npos makes the whole authority the host. A second colon stays in the port
        // text and fails `parsePort`.
        url.host = authority.substr (0, colon);

        // "relay.example." names the same host; certificates carry the name
        // without the final dot.
        if (url.host.size() > 1 && url.host.back() == '.')
            url.host.pop_back();
        if (colon != std::string::npos)
        {
            hasPort = true;
            portText = authority.substr (colon + 1);
        }

        if (! isValidHostName (url.host))
            return std::nullopt;

        in_addr address {};
        // Dotted IPv4 literals also pass the name check, since digits and dots are name
        // characters; `inet_pton` is what marks them as addresses.
        url.hostIsAddress = inet_pton (AF_INET, url.host.c_str(), &address) == 1;
    }

    url.port = "443";
    if (hasPort && ! parsePort (portText, url.port))
        return std::nullopt;

    url.target = text.substr (authorityEnd);
    if (url.target.empty() || url.target.front() == '?')
        url.target.insert (0, "/");

    if (! isValidTarget (url.target))
        return std::nullopt;

    // Only an IPv6 host contains ':', so only it is bracketed again for the Host header. The port
    // is appended unless it is 443, giving for example "[::1]:8443".
    const auto bracketed = url.host.find (':') != std::string::npos ? "[" + url.host + "]" : url.host;
    url.hostHeader = url.port == "443" ? bracketed : bracketed + ":" + url.port;
    return url;
}
} // namespace kestrelix
