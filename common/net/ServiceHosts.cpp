/*
 * Picks the web service and sign-in hosts. An environment variable wins when its text passes
 * isValidHostText; otherwise the build-time default is used, and the build stops if either default
 * is not defined.
 */
#include "ServiceHosts.h"

#include <cstdlib>

#ifndef TESSANE_SERVICE_HOST
#error "TESSANE_SERVICE_HOST is set by the build"
#endif
#ifndef TESSANE_SIGNIN_HOST
#error "TESSANE_SIGNIN_HOST is set by the build"
#endif

namespace kestrelix
{
namespace
{
    std::string hostFromEnvironment (const char* variable, const char* fallback)
    {
        // An unset variable and one with rejected text both fall back alike; the built-in fallback
        // itself is not run through the check.
        if (const char* value = std::getenv (variable))
            if (isValidHostText (value))
                return value;

        return fallback;
    }
} // namespace

bool isValidHostText (std::string_view host)
{
    const auto colon = host.find (':');
    // The split is at the first colon, so "example.com:8080" gives name "example.com" and port
    // "8080", while "[::1]" leaves the name "[", which the character loop rejects.
    const auto name = host.substr (0, colon);

    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-')
        return false;

    for (char c : name)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '-' || c == '.';
        if (! ok)
            return false;
    }

    if (colon == std::string_view::npos)
        return true;

    const auto port = host.substr (colon + 1);
    // At most five digits keeps the sum far inside long; "0" and "99999" both pass the digit loop
    // and fail the range test below.
    if (port.empty() || port.size() > 5)
        return false;

    long value = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::string serviceHost()
{
    return hostFromEnvironment ("KESTRELIX_SERVICE_HOST", TESSANE_SERVICE_HOST);
}

std::string signInHost()
{
    return hostFromEnvironment ("KESTRELIX_SIGNIN_HOST", TESSANE_SIGNIN_HOST);
}
} // namespace kestrelix
