/*
 * Tests how the sign-in loopback listener reads the browser's callback request and answers it, and
 * how service addresses are built and escaped. parseCallback takes the raw request head and the
 * expected nonce. It returns the decoded token, or an empty string if the method, path, nonce,
 * query or token is off in any way. The answer helpers build an HTML page with its link escaped,
 * plus a response whose Content-Length counts UTF-8 bytes.
 */
#include "common/account/ServiceUrls.h"
#include "common/account/SignInListener.h"

#include <gtest/gtest.h>

using kestrelix::ServiceUrls;
using kestrelix::SignInListener;

namespace
{
// Any fixed 32-character value would do; it only has to be the same in the request and in the
// check.
const juce::String nonce = "0123456789abcdef0123456789abcdef";

// Turns a request line into a complete head with one Host header and the blank line that ends the
// headers.
juce::String head (const juce::String& requestLine)
{
    return requestLine + "\r\nHost: 127.0.0.1:49710\r\n\r\n";
}
} // namespace

TEST (SignInCallback, AcceptsOnlyGetOfTheCallbackPathWithItsNonceAndAWellFormedToken)
{
    const std::string n = nonce.toStdString();
    // Each pair is a request line and the token expected back. An empty expectation means the
    // request must be rejected, whether through the path, the nonce, the method, the version, or a
    // token that is short, repeated, or decodes to spaces, line breaks or markup.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The token as a service that only appends it sends the browser back.
        { "GET /cb/" + n + "?token=abcDEF0123-_.~ HTTP/1.1", "abcDEF0123-_.~" },
        { "GET /cb/" + n + "?token=abcd%2Fefgh%3D HTTP/1.1", "abcd/efgh=" },
        { "GET /cb/" + n + "?x=1&token=abcdefgh&y=2 HTTP/1.0", "abcdefgh" },
        { "GET /cb/" + n + "?token=abcdefgh#frag HTTP/1.1", "abcdefgh" },
        { "GET /cb/" + n + "?token=abcdefgh&state=whatever HTTP/1.1", "abcdefgh" }, // extras are ignored
        { "GET /cb?token=abcdefgh HTTP/1.1", "" },                                  // no nonce
        { "GET /cb/?token=abcdefgh HTTP/1.1", "" },                                 // empty nonce
        { "GET /cb?token=abcdefgh&state=" + n + " HTTP/1.1", "" },                  // nonce only in the query
        { "GET /cb/ffff?token=abcdefgh HTTP/1.1", "" },                             // wrong nonce
        { "GET /cb/" + n + "x?token=abcdefgh HTTP/1.1", "" },                       // longer nonce
        { "GET /cb/" + n.substr (1) + "?token=abcdefgh HTTP/1.1", "" },             // shorter nonce
        { "GET /cb/" + n + "/x?token=abcdefgh HTTP/1.1", "" },                      // more path
        { "GET /cb/" + n + "%3Ftoken=abcdefgh HTTP/1.1", "" },                      // no query at all
        { "POST /cb/" + n + "?token=abcdefgh HTTP/1.1", "" },                       // not GET
        { "GET /cbx/" + n + "?token=abcdefgh HTTP/1.1", "" },                       // other path
        { "GET /other/cb/" + n + "?token=abcdefgh HTTP/1.1", "" },
        { "GET /cb/" + n + " HTTP/1.1", "" },                               // no query
        { "GET /cb/" + n + "?token=abc HTTP/1.1", "" },                     // too short
        { "GET /cb/" + n + "?token=abcd+efgh HTTP/1.1", "" },               // '+' decodes to a space
        { "GET /cb/" + n + "?token=abcd%0D%0AX:%20y HTTP/1.1", "" },        // header injection
        { "GET /cb/" + n + "?token=abcd%22%3E%3Cscript HTTP/1.1", "" },     // markup
        { "GET /cb/" + n + "?token=aaaaaaaa&token=bbbbbbbb HTTP/1.1", "" }, // two tokens
        { "GET /cb/" + n + "?token=abcdefgh", "" },                         // no version
        { "\x16\x03\x01\x02\x00junk", "" },
        { "", "" },
    };

    // The request line is printed with each mismatch so the failing case can be found.
    for (const auto& [line, expected] : cases)
        EXPECT_EQ (SignInListener::parseCallback (head (line), nonce), juce::String (expected)) << line;

    // A token of 1025 characters must be refused even though each of its characters is allowed on
    // its own.
    const juce::String longToken = juce::String::repeatedString ("a", 1025);
    EXPECT_TRUE (SignInListener::parseCallback (head ("GET /cb/" + nonce + "?token=" + longToken + " HTTP/1.1"), nonce).isEmpty());
    // An empty expected nonce must not match the empty nonce segment in the path.
    EXPECT_TRUE (SignInListener::parseCallback (head ("GET /cb/?token=abcdefgh HTTP/1.1"), {}).isEmpty());
}

TEST (SignInCallback, AnswerCountsBytesAndEscapesTheLink)
{
    // The link carries a quote, angle brackets and an ampersand, and each must come out as an
    // entity inside the single-quoted href.
    const auto page = SignInListener::successPage ("https://h/studio#t='><script>x()</script>&a=1");
    EXPECT_FALSE (page.contains ("<script>x()"));
    EXPECT_TRUE (page.contains ("href='https://h/studio#t=&#39;&gt;&lt;script&gt;x()&lt;/script&gt;&amp;a=1'"));

    const auto answer = SignInListener::httpAnswer (page);
    // Content-Length must count UTF-8 bytes rather than characters. The page's ellipsis makes the
    // two counts differ, which the next check relies on.
    const auto bodyBytes = (juce::int64) page.getNumBytesAsUTF8();
    EXPECT_GT (bodyBytes, (juce::int64) page.length()); // the ellipsis is three bytes
    // The headers end with the blank line just before the body, so the answer is the header block
    // followed by the page exactly as built.
    EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                    + juce::String (bodyBytes) + "\r\n"));
    EXPECT_TRUE (answer.endsWith ("\r\n\r\n" + page));
}

TEST (ServiceUrls, EscapingAndDecoding)
{
    // Letters, digits, the marks _ - . ~ and parentheses stay as they are. Colons, slashes and
    // spaces become upper-case percent escapes, and a non-ASCII character is escaped byte by byte
    // from its UTF-8 form.
    EXPECT_EQ (ServiceUrls::escape ("http://127.0.0.1:49710/cb"), "http%3A%2F%2F127.0.0.1%3A49710%2Fcb");
    EXPECT_EQ (ServiceUrls::escape ("Take (2) a_b-c.d~e"), "Take%20(2)%20a_b-c.d~e");
    EXPECT_EQ (ServiceUrls::escape (juce::String::fromUTF8 ("\xc3\xa9")), "%C3%A9");
    // decode turns + into a space and %2B into a plus. Malformed escapes such as %zz or a trailing
    // %4 are left as written.
    EXPECT_EQ (ServiceUrls::decode ("a%2Bb+c"), "a+b c");
    EXPECT_EQ (ServiceUrls::decode ("%zz%4"), "%zz%4");
    EXPECT_EQ (ServiceUrls::decode ("%C3%A9"), juce::String::fromUTF8 ("\xc3\xa9"));
}

TEST (ServiceUrls, AddressesNeverCarryTheAccountToken)
{
    // Only the ends of the addresses are compared, so the base host is free to vary.
    EXPECT_TRUE (ServiceUrls::studio().endsWith ("/studio"));
    EXPECT_TRUE (ServiceUrls::edit ("ab c").endsWith ("/studio#edit=ab%20c"));
    // The name is escaped into the query, and the name parameter is left out entirely when the
    // name is empty.
    EXPECT_TRUE (ServiceUrls::liveRegistration ("kvoxa-abcd2345", "Mix (v2) final")
                     .endsWith ("/api/live/register?code=kvoxa-abcd2345&name=Mix%20(v2)%20final"));
    EXPECT_TRUE (ServiceUrls::liveRegistration ("kvoxa-abcd2345", {}).endsWith ("?code=kvoxa-abcd2345"));
    // The nonce is inside the callback address; the page gets nothing else.
    EXPECT_EQ (ServiceUrls::callback (49710, "n1"), "http://127.0.0.1:49710/cb/n1");
    // The whole callback address, nonce included, is escaped into the cb parameter.
    EXPECT_TRUE (ServiceUrls::signInPage (49710, "n1").endsWith ("/apps/kestrelix/auth?cb=http%3A%2F%2F127.0.0.1%3A49710%2Fcb%2Fn1"));
}
