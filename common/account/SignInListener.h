#pragma once

#include "common/seams/LoopbackListener.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace kestrelix
{
// The loopback HTTP listener that receives the browser after the sign-in page.
// Serves connections one at a time until one is a valid callback (GET of the
// callback path with this sign-in's nonce and a well-formed token) or the
// deadline passes; every other request gets a short error page and the wait
// goes on.
class SignInListener
{
public:
    SignInListener() = default;

    // Listens on 127.0.0.1 at the first free port of [firstPort, firstPort +
    // count); returns the port, or 0 when none could be used (pool thread).
    int listen (int firstPort, int count);

    struct Limits
    {
        int waitMs = 180000;  // for a valid callback in all
        int requestMs = 5000; // for one connection's request head
    };

    // Builds the success page for a token (pool thread, may block on the network).
    using SuccessPage = std::function<juce::String (const juce::String& token)>;

    // Waits for the callback and answers each request; returns the token, or
    // empty after the deadline or close() (pool thread).
    juce::String awaitToken (const juce::String& expectedNonce, const Limits& limits,
                             const SuccessPage& successPage);

    // Ends a running or future wait at once (any thread).
    void close();

    // The token of a valid callback request head, else empty: the request line
    // must be "GET /cb/<expectedNonce>?<query> HTTP/1.x" and the query must
    // hold one token of 8 to 1024 characters from [A-Za-z0-9._~+/=-]; other
    // query parameters are ignored.
    static juce::String parseCallback (const juce::String& requestHead, const juce::String& expectedNonce);

    // The whole HTTP answer for a page: status line, headers with the body's
    // UTF-8 length, then the body.
    static juce::String httpAnswer (const juce::String& page, const char* status = "200 OK");

    static juce::String failurePage();
    static juce::String successPage (const juce::String& studioLink);

private:
    juce::String serveOne (LoopbackListener::Connection& connection, const juce::String& expectedNonce,
                           const Limits& limits, juce::int64 deadline, const SuccessPage& successPage);

    LoopbackListener socket;
    std::atomic<bool> closed { false };

    JUCE_DECLARE_NON_COPYABLE (SignInListener)
};
} // namespace kestrelix
