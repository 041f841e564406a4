#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// Addresses of the web service and the sign-in page, and the parameter
// escaping that every query value, code and callback address goes through.
class ServiceUrls
{
public:
    // UTF-8 bytes; letters, digits, "_-.~()" stay, every other byte becomes %XX.
    static juce::String escape (const juce::String& value);

    // "+" becomes a space, then %XX becomes that byte; a broken escape leaves
    // the text as it is at that point.
    static juce::String decode (const juce::String& value);

    // "https://" + service host + path.
    static juce::String api (const juce::String& path);

    // The studio page. The account token never goes into a URL that the
    // browser opens (it would end up in its history), so there is none here.
    static juce::String studio();

    // The studio page opened on the link with this code.
    static juce::String edit (const juce::String& code);

    // The live registration address with its query.
    static juce::String liveRegistration (const juce::String& code, const juce::String& name);

    // The sign-in page, whose only parameter is the callback address.
    static juce::String signInPage (int port, const juce::String& nonce);

    // The callback address of a sign-in listening on port. The sign-in's
    // nonce is part of its path, so a service that sends the browser back to
    // the address it was given brings the nonce back without knowing of it.
    static juce::String callback (int port, const juce::String& nonce);

    // The studio token a studio link carries: its text after the first "#t=",
    // decoded; empty when there is none.
    static juce::String studioTokenOf (const juce::String& link);

    // True for a link from the service that may be stored, shown or opened:
    // https to any host, without a user part (http only to loopback),
    // characters that need no quoting, and at most 2048 long.
    static bool isServiceLink (const juce::String& url);
};
} // namespace kestrelix
