#include "UrlOpener.h"

#include "ServiceHosts.h"
#include "common/seams/BrowserLaunch.h"

namespace kestrelix
{
namespace
{
    bool isUrlCharacter (char c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        // RFC 3986 unreserved, gen-delims and the harmless sub-delims; quotes,
        // '$', '`', '\\', '(' ')' and ';' are left out: xdg-open is itself a
        // shell script, so nothing that a shell might read goes near it.
        for (char allowed : std::string ("-._~:/?#[]@!&*+,=%"))
            if (c == allowed)
                return true;

        return false;
    }

    bool isLoopbackHost (const std::string& hostAndPort)
    {
        const auto colon = hostAndPort.find (':');
        const auto host = hostAndPort.substr (0, colon);
        return host == "127.0.0.1" || host == "localhost";
    }
} // namespace

bool UrlOpener::isOpenableUrl (const std::string& url)
{
    if (url.empty() || url.size() > 4096)
        return false;

    for (char c : url)
        if (! isUrlCharacter (c))
            return false;

    std::string rest;
    bool loopbackOnly = false;

    if (url.rfind ("https://", 0) == 0)
        rest = url.substr (8);
    else if (url.rfind ("http://", 0) == 0)
    {
        rest = url.substr (7);
        loopbackOnly = true;
    }
    else
        return false;

    const auto end = rest.find_first_of ("/?#");
    const auto host = rest.substr (0, end);

    if (! isValidHostText (host))
        return false;

    return ! loopbackOnly || isLoopbackHost (host);
}

bool UrlOpener::open (const std::string& url)
{
    if (! isOpenableUrl (url))
        return false;

    return launchBrowser (url);
}
} // namespace kestrelix
