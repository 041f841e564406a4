// Which links from the service are shown, copied, stored and opened: any https
// host (services hand out listen links on domains of their own), http only on
// loopback, nothing a shell or the browser could read as more than a page.
#include "common/account/ServiceUrls.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kestrelix::ServiceUrls;

TEST (ServiceLink, AnyHttpsHostWithoutUserPartOrOddCharacters)
{
    ::setenv ("KESTRELIX_SERVICE_HOST", "api.tessane.example", 1);

    const std::pair<juce::String, bool> cases[] = {
        { "https://api.tessane.example/l/abcd1234", true },
        { "https://listen.elsewhere.example/l/abcd1234", true },
        { "https://cdn7.elsewhere.example:8443/s/x?y=1#z", true },
        { "https://elsewhere.example", true },
        { "https://10.1.2.3/l/1", true },
        { "http://127.0.0.1:4433/l/1", true },
        { "http://localhost/l/1", true },
        { "http://listen.elsewhere.example/l/1", false },
        { "http://api.tessane.example/l/1", false },
        { "https://user@listen.elsewhere.example/l/1", false },
        { "https://api.tessane.example@evil.example/l/1", false },
        { "https://user:pw@api.tessane.example/l/1", false },
        { "https:///l/1", false },
        { "https://", false },
        { "//listen.elsewhere.example/l/1", false },
        { "/l/abcd1234", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "ftp://listen.elsewhere.example/l/1", false },
        { "https://listen.elsewhere.example/l/a b", false },
        { "https://listen.elsewhere.example/l/$(id)", false },
        { "https://listen.elsewhere.example/l/1\n", false },
        { "https://listen.elsewhere.example/l/\x01", false },
        { "https://listen.elsewhere.example/l/\x7f", false },
        { "", false },
    };

    for (const auto& [url, usable] : cases)
        EXPECT_EQ (ServiceUrls::isServiceLink (url), usable) << url;

    // Bounded length: 2048 characters pass, one more does not.
    const juce::String start = "https://listen.elsewhere.example/l/";
    const auto ofLength = [&start] (int length)
    { return start + juce::String::repeatedString ("a", length - start.length()); };
    EXPECT_TRUE (ServiceUrls::isServiceLink (ofLength (2048)));
    EXPECT_FALSE (ServiceUrls::isServiceLink (ofLength (2049)));

    ::unsetenv ("KESTRELIX_SERVICE_HOST");
}
