/*
 * Runs the loopback side of a browser sign-in. awaitToken accepts connections on the listening
 * socket one at a time. For each one, serveOne reads the request head, parseCallback checks it
 * against the nonce and pulls out the token, and httpAnswer wraps the success or failure page sent
 * back. The closed flag, set by close from any thread, ends both the accept loop and a read in
 * progress. listen must have succeeded before awaitToken, which otherwise returns empty at once.
 */
#include "SignInListener.h"

#include "ServiceUrls.h"

#include <cstring>

namespace kestrelix
{
namespace
{
    // Largest request head accepted; the read buffer holds one byte more so the received text can
    // always be zero-terminated for strstr.
    constexpr int maxRequestBytes = 4095;

    juce::int64 nowMs()
    {
        // A monotonic clock in milliseconds; every deadline in this file is an absolute value of
        // it.
        return (juce::int64) juce::Time::getMillisecondCounterHiRes();
    }

    bool isTokenCharacter (juce::juce_wchar c)
    {
        // The characters a token may hold after decoding; a token with any other character, such
        // as a space or a quote, is refused before it can reach the success page.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
    }

    // Compares without stopping at the first difference, so the time taken
    // tells nothing about how much of a guessed nonce was right.
    bool sameText (const juce::String& a, const juce::String& b)
    {
        const auto* x = a.toRawUTF8();
        const auto* y = b.toRawUTF8();
        const size_t n = a.getNumBytesAsUTF8();
        if (n != b.getNumBytesAsUTF8())
            return false;

        unsigned char difference = 0;
        for (size_t i = 0; i < n; ++i)
            difference |= (unsigned char) (x[i] ^ y[i]);
        return difference == 0;
    }

    juce::String htmlEscape (const juce::String& text)
    {
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&#39;");
    }
} // namespace

void SignInListener::close()
{
    closed = true;
    // wake lets a blocked wait or receive return, so the loops in awaitToken and serveOne see
    // closed.
    socket.wake();
}

int SignInListener::listen (int firstPort, int count)
{
    return socket.listen (firstPort, count);
}

juce::String SignInListener::parseCallback (const juce::String& requestHead, const juce::String& expectedNonce)
{
    // Only the request line counts and headers after the first CRLF are ignored. For example, "GET
    // /cb/n1?token=abcdefgh HTTP/1.1" splits into exactly three words.
    const auto lineEnd = requestHead.indexOf ("\r\n");
    const auto line = lineEnd >= 0 ? requestHead.substring (0, lineEnd) : requestHead;
    juce::StringArray words;
    words.addTokens (line, " ", {});

    if (words.size() != 3 || words[0] != "GET" || ! words[2].startsWith ("HTTP/1."))
        return {};

    // The nonce travels in the path of the callback address: only the browser
    // that was sent to this sign-in's page knows it.
    const auto target = words[1].upToFirstOccurrenceOf ("#", false, false);
    const auto path = target.upToFirstOccurrenceOf ("?", false, false);
    // An empty expected nonce refuses every request, so "/cb/" alone never matches. For the target
    // "/cb/n1?token=x#f", the fragment is dropped first, then the path "/cb/n1" has its nonce n1
    // compared.
    if (expectedNonce.isEmpty() || ! path.startsWith ("/cb/") || ! sameText (path.substring (4), expectedNonce))
        return {};

    juce::String token;
    int tokens = 0;
    juce::StringArray pairs;
    // With no "?" the query is empty, no pair is found and the request fails below.
    pairs.addTokens (target.fromFirstOccurrenceOf ("?", false, false), "&", {});

    for (const auto& pair : pairs)
    {
        if (pair.upToFirstOccurrenceOf ("=", false, false) == "token")
        {
            token = ServiceUrls::decode (pair.fromFirstOccurrenceOf ("=", false, false));
            ++tokens;
        }
    }

    // Exactly one token parameter is accepted, so "token=a&token=b" is refused rather than picking
    // one. The length bounds apply to the decoded text.
    if (tokens != 1 || token.length() < 8 || token.length() > 1024)
        return {};

    for (auto p = token.getCharPointer(); ! p.isEmpty();)
        if (! isTokenCharacter (p.getAndAdvance()))
            return {};

    return token;
}

juce::String SignInListener::httpAnswer (const juce::String& page, const char* status)
{
    // Content-Length counts UTF-8 bytes because the pages hold non-ASCII characters such as the
    // ellipsis; a character count would cut the body short.
    return juce::String ("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
           + juce::String ((juce::int64) page.getNumBytesAsUTF8())
           + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

static const char* pageHead =
    "<!doctype html><meta charset=utf-8><title>Tessane</title><meta name='color-scheme' content='dark'>"
    "<body style='margin:0;font-family:-apple-system,system-ui,sans-serif;background:#0e0e12;color:#f2f2f5;"
    "text-align:center'><div style='padding-top:90px'><div style='color:#4d6bff;font-weight:700;"
    "letter-spacing:.2em;font-size:13px'>TESSANE</div>";

juce::String SignInListener::failurePage()
{
    return juce::String (pageHead)
           + "<h2 style='margin:14px 0 6px'>Sign-in didn't complete</h2><p style='color:#9a9aa2'>"
             "Close this tab and try again from your DAW.</p></div>";
}

juce::String SignInListener::successPage (const juce::String& studioLink)
{
    // The link is escaped for a single-quoted attribute, and the script reads it back from the
    // element, so the link text is never placed inside script code.
    return juce::String (pageHead)
           + "<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>Taking you to your studio"
           + juce::String::charToString ((juce::juce_wchar) 0x2026) + " <a id='go' href='" + htmlEscape (studioLink)
           + "' style='color:#4d6bff'>open it now</a></p></div>"
             "<script>location.replace(document.getElementById('go').href);</script>";
}

juce::String SignInListener::serveOne (LoopbackListener::Connection& connection, const juce::String& expectedNonce,
                                       const Limits& limits, juce::int64 deadline, const SuccessPage& makeSuccessPage)
{
    // Read until the head is complete: a request may arrive in several pieces.
    char buffer[maxRequestBytes + 1];
    size_t received = 0;
    // The head must arrive within requestMs of this connection's start and never after the overall
    // deadline.
    const auto readEnd = std::min (deadline, nowMs() + limits.requestMs);
    bool complete = false;

    while (received < (size_t) maxRequestBytes && ! closed)
    {
        const auto n = connection.receive (buffer + received, (size_t) maxRequestBytes - received, (int) (readEnd - nowMs()));
        // A zero return ends the read; the head then stays incomplete and gets the failure page.
        if (n == 0)
            break;

        received += n;
        // Terminates right after the received bytes so strstr searches only this request's data.
        buffer[received] = 0;
        if (std::strstr (buffer, "\r\n\r\n") != nullptr)
        {
            complete = true;
            break;
        }
    }

    if (closed)
        return {};

    // An incomplete head, including one that fills all maxRequestBytes without a blank line, is
    // parsed as empty and so always fails.
    const auto head = complete ? juce::String::fromUTF8 (buffer, (int) received) : juce::String();
    const auto token = parseCallback (head, expectedNonce);

    const auto answer = token.isNotEmpty() ? httpAnswer (makeSuccessPage (token))
                                           : httpAnswer (failurePage(), "400 Bad Request");
    // The answer is sent with a 2000 ms limit; the token returned does not depend on whether
    // delivery succeeded.
    connection.send (answer.toRawUTF8(), answer.getNumBytesAsUTF8(), 2000);

    // Let the browser read the page before the connection goes away.
    connection.finishSending();
    char drain[256];
    const auto drainEnd = nowMs() + 200;
    // Reads and discards whatever the browser still sends for at most 200 ms, stopping as soon as
    // a receive returns nothing.
    while (connection.receive (drain, sizeof (drain), (int) (drainEnd - nowMs())) > 0)
    {
    }

    return token;
}

juce::String SignInListener::awaitToken (const juce::String& expectedNonce, const Limits& limits,
                                         const SuccessPage& makeSuccessPage)
{
    if (! socket.isListening())
        return {};

    // One deadline covers the whole wait; bad requests do not extend it.
    const auto deadline = nowMs() + limits.waitMs;

    while (! closed)
    {
        const auto remaining = deadline - nowMs();
        if (remaining <= 0 || ! socket.waitForConnection ((int) remaining))
            return {};

        auto connection = socket.accept();
        // A failed accept is skipped and the loop waits for the next connection.
        if (! connection.isOpen())
            continue;

        const auto token = serveOne (connection, expectedNonce, limits, deadline, makeSuccessPage);
        if (token.isNotEmpty())
            return token;
    }
    return {};
}
} // namespace kestrelix
