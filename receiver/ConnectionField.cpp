#include "ConnectionField.h"

#include "common/net/ServiceHosts.h"

namespace kestrelix
{
namespace
{
    ConnectionTarget relayJoin (const juce::String& serviceHost, const juce::String& code)
    {
        return { ConnectionTarget::Kind::address, serviceHost, kRelayPort, code };
    }

    // Codes the Sender hands out are short runs of letters, digits and '-'.
    bool looksLikeCode (const juce::String& segment)
    {
        return segment.length() >= 4 && segment.length() <= 64
               && segment.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
    }

    // A link's code, or empty when the link is not one of the service's: its
    // host must be the service host exactly (no user part, no other port), so a
    // pasted link can never point the Receiver somewhere else.
    juce::String codeFromLink (const juce::String& link, const juce::String& serviceHost)
    {
        const auto schemeEnd = link.indexOf ("://");
        if (schemeEnd < 0)
            return {};

        const auto scheme = link.substring (0, schemeEnd).toLowerCase();
        if (scheme != "https" && scheme != "http")
            return {};

        auto rest = link.substring (schemeEnd + 3).upToFirstOccurrenceOf ("#", false, false).upToFirstOccurrenceOf ("?", false, false);
        const auto authority = rest.upToFirstOccurrenceOf ("/", false, false);
        if (! authority.equalsIgnoreCase (serviceHost))
            return {};

        const auto segment = rest.fromLastOccurrenceOf ("/", false, false).trim();
        return looksLikeCode (segment) ? segment : juce::String();
    }
} // namespace

int parsePort (const juce::String& digits)
{
    if (digits.isEmpty() || digits.length() > 5 || ! digits.containsOnly ("0123456789"))
        return 0;

    const auto value = digits.getIntValue(); // at most 99999: no overflow
    return value >= 1 && value <= 65535 ? value : 0;
}

ConnectionTarget parseConnectionField (const juce::String& text, const juce::String& serviceHost)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return { ConnectionTarget::Kind::senderMenu, {}, 0, {} };

    if (trimmed.startsWithIgnoreCase ("http"))
    {
        const auto code = codeFromLink (trimmed, serviceHost);
        return code.isEmpty() ? ConnectionTarget {} : relayJoin (serviceHost, code);
    }

    if (trimmed.containsChar (':'))
    {
        const auto at = trimmed.indexOfChar ('@');
        const auto code = at >= 0 ? trimmed.substring (0, at).trim() : juce::String();
        const auto rest = at >= 0 ? trimmed.substring (at + 1) : trimmed;

        const auto colon = rest.lastIndexOfChar (':');
        if (colon < 0)
            return {};

        const auto host = rest.substring (0, colon).trim();
        const auto port = parsePort (rest.substring (colon + 1).trim());
        if (port == 0 || ! isValidHostText (host.toStdString()) || host.containsChar (':'))
            return {};

        return { ConnectionTarget::Kind::address, host, port, code };
    }

    if (trimmed.length() >= 4)
        return relayJoin (serviceHost, trimmed);

    return {};
}
} // namespace kestrelix
