/*
 * Builds the service, studio, live-registration and sign-in addresses, running every code, name
 * and nonce through escape. It also reads the studio token back out of a link with decode. escape
 * works on UTF-8 bytes, so a character beyond ASCII becomes several %XX groups.
 */
#include "ServiceUrls.h"

#include "common/net/ServiceHosts.h"
#include "common/net/UrlOpener.h"

namespace kestrelix
{
namespace
{
    // Longest link isServiceLink accepts.
    constexpr int maxLinkChars = 2048;
}

juce::String ServiceUrls::escape (const juce::String& value)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String out;

    // Each byte is taken separately: "a b" gives "a%20b" and "é" gives "%C3%A9".
    for (const char* p = value.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')';
        if (keep)
            out += (char) c;
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

juce::String ServiceUrls::decode (const juce::String& value)
{
    // Pluses become spaces before escapes are read, so "%2B" still decodes to a literal '+';
    // "a%20b+c" gives "a b c".
    const auto plus = value.replaceCharacter ('+', ' ');
    juce::MemoryOutputStream bytes;
    const char* p = plus.toRawUTF8();

    while (*p != 0)
    {
        // Both digits are checked first; a '%' without two hex digits after it, such as a trailing
        // "%4", is copied as it is.
        if (*p == '%' && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[1]) >= 0
            && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[2]) >= 0)
        {
            const int high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[1]);
            const int low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[2]);
            bytes.writeByte ((char) ((high << 4) | low));
            p += 3;
        }
        else
            bytes.writeByte (*p++);
    }
    return bytes.toUTF8();
}

juce::String ServiceUrls::api (const juce::String& path)
{
    return "https://" + juce::String (serviceHost()) + path;
}

juce::String ServiceUrls::studio()
{
    return api ("/studio");
}

juce::String ServiceUrls::edit (const juce::String& code)
{
    return studio() + "#edit=" + escape (code);
}

juce::String ServiceUrls::liveRegistration (const juce::String& code, const juce::String& name)
{
    auto url = api ("/api/live/register") + "?code=" + escape (code);
    // An empty name leaves the name parameter out entirely.
    if (name.isNotEmpty())
        url += "&name=" + escape (name);
    return url;
}

juce::String ServiceUrls::callback (int port, const juce::String& nonce)
{
    return "http://127.0.0.1:" + juce::String (port) + "/cb/" + escape (nonce);
}

juce::String ServiceUrls::signInPage (int port, const juce::String& nonce)
{
    // The whole callback is escaped again, so its own escapes are escaped twice: nonce "a b" gives
    // callback path "/cb/a%20b", which appears here as "%2Fcb%2Fa%2520b".
    return "https://" + juce::String (signInHost()) + "/apps/kestrelix/auth?cb=" + escape (callback (port, nonce));
}

juce::String ServiceUrls::studioTokenOf (const juce::String& link)
{
    // Everything after the first "#t=" is decoded, later fragments included.
    const int at = link.indexOf ("#t=");
    return at < 0 ? juce::String() : decode (link.substring (at + 3));
}

bool ServiceUrls::isServiceLink (const juce::String& url)
{
    // Services hand out listen links on hosts of their own (a short-link or
    // CDN domain), so the host is not compared with the service's. What it
    // must be: https with a host and no user part (or http to loopback), only
    // characters that need no quoting, and bounded.
    return url.length() <= maxLinkChars && UrlOpener::isOpenableUrl (url.toStdString());
}
} // namespace kestrelix
