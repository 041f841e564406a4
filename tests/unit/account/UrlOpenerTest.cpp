/*
 * Checks which addresses the opener will hand on. https may go to a plain host, but http only to
 * loopback. Addresses with shell metacharacters, spaces, quotes, backslashes, line breaks, user
 * info, a host starting with a hyphen, an empty host or an excessive length are refused.
 */
#include "common/net/UrlOpener.h"

#include <gtest/gtest.h>

using kestrelix::UrlOpener;

TEST (UrlOpener, OpensOnlyPlainHttpsAndLoopbackHttp)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://tessane.example/studio", true },
        { "https://tessane.example:8443/studio#t=abc&edit=x%20y", true },
        { "https://127.0.0.1:4433/apps/kestrelix/auth?cb=http%3A%2F%2F127.0.0.1%3A49710%2Fcb&state=ab", true },
        { "http://127.0.0.1:49710/cb", true },
        { "http://localhost/x", true },
        { "http://tessane.example/studio", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "--help", false },
        { "https://tessane.example/studio#t='$(touch /tmp/x)'", false },
        { "https://tessane.example/$(id)", false },
        { "https://tessane.example/`id`", false },
        { "https://tessane.example/a\"b", false },
        { "https://tessane.example/a b", false },
        { "https://tessane.example/a\nb", false },
        { "https://tessane.example/a;b", false },
        { "https://tessane.example/a\\b", false },
        { "https://-oProxyCommand=x/", false },
        { "https://user@evil/", false },
        { "https:///nohost", false },
        { "", false },
    };

    for (const auto& [url, expected] : cases)
        EXPECT_EQ (UrlOpener::isOpenableUrl (url), expected) << url;

    // A 5000-character path is refused even though every character in it is allowed.
    EXPECT_FALSE (UrlOpener::isOpenableUrl ("https://a.example/" + std::string (5000, 'a')));
}
