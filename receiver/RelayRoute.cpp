/*
 * Decides which route a join takes and which host string it uses.
 */
#include "RelayRoute.h"

#include "common/net/ServiceHosts.h"

namespace kestrelix
{
bool RelayRoute::usesWebSocket (const juce::String& host, const juce::String& code)
{
    if (code.isEmpty())
        return false;

    if (host.endsWithIgnoreCase (".local") || host.endsWithIgnoreCase (".local."))
        return false;

    return host.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

juce::String RelayRoute::makeUrl (const juce::String& host, const juce::String& code)
{
    if (! isValidHostText (host.toStdString()))
        return {};

    // The code is escaped as a parameter, so it stays a single query value.
    return "wss://" + host + "/ws?c=" + juce::URL::addEscapeChars (code, true, true);
}

juce::String RelayRoute::udpHost (const juce::String& host, const juce::String& code)
{
    if (code.isEmpty())
        return host;

    return host.upToFirstOccurrenceOf (":", false, false);
}
} // namespace kestrelix
