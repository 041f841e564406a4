// The Receiver's link-or-code field: which texts connect where, and which
// connect nothing (hostile links, bad ports, short codes).

#include "receiver/ConnectionField.h"

#include <gtest/gtest.h>

using namespace kestrelix;

namespace
{
constexpr const char* kService = "tessane.example";
using Kind = ConnectionTarget::Kind;

struct Row
{
    const char* text;
    Kind kind;
    const char* host;
    int port;
    const char* code;
};
} // namespace

TEST (ConnectionField, TextsAndWhereTheyConnect)
{
    const Row rows[] = {
        // Empty field: the list of Senders on the network.
        { "", Kind::senderMenu, "", 0, "" },
        { "   ", Kind::senderMenu, "", 0, "" },
        // The Sender's own web link: the code, joined through the relay.
        { "https://tessane.example/s/kvoxa-abcd2345", Kind::address, kService, 4242, "kvoxa-abcd2345" },
        { "  HTTPS://Tessane.Example/s/kvoxa-abcd2345  ", Kind::address, kService, 4242, "kvoxa-abcd2345" },
        { "http://tessane.example/s/kvoxa-abcd2345", Kind::address, kService, 4242, "kvoxa-abcd2345" },
        { "https://tessane.example/s/kvoxa-abcd2345?from=mail#x", Kind::address, kService, 4242, "kvoxa-abcd2345" },
        // Links that name another host, hide one, or carry no code.
        { "https://x/s/abc@attacker.example:443", Kind::nothing, "", 0, "" },
        { "https://tessane.example/s/abc@attacker.example:443", Kind::nothing, "", 0, "" },
        { "https://attacker.example/s/kvoxa-abcd2345", Kind::nothing, "", 0, "" },
        { "https://tessane.example.attacker.example/s/kvoxa-abcd2345", Kind::nothing, "", 0, "" },
        { "https://user@tessane.example/s/kvoxa-abcd2345", Kind::nothing, "", 0, "" },
        { "https://tessane.example:8443/s/kvoxa-abcd2345", Kind::nothing, "", 0, "" },
        { "https://tessane.example/s/", Kind::nothing, "", 0, "" },
        { "https://tessane.example/s/abc", Kind::nothing, "", 0, "" },
        { "https://tessane.example/s/a b c d", Kind::nothing, "", 0, "" },
        { "http://192.168.1.20:5000", Kind::nothing, "", 0, "" },
        { "ftp://tessane.example/s/kvoxa-abcd2345", Kind::nothing, "", 0, "" },
        { "httpx", Kind::nothing, "", 0, "" },
        // host:port, with or without a code.
        { "studio.local:5000", Kind::address, "studio.local", 5000, "" },
        { "192.168.1.20:9000", Kind::address, "192.168.1.20", 9000, "" },
        { "kvoxa-abcd2345@192.168.1.20:9000", Kind::address, "192.168.1.20", 9000, "kvoxa-abcd2345" },
        { " kvoxa-abcd2345 @ relay.example : 4242 ", Kind::address, "relay.example", 4242, "kvoxa-abcd2345" },
        { "@studio.local:5000", Kind::address, "studio.local", 5000, "" },
        { "127.0.0.1:1", Kind::address, "127.0.0.1", 1, "" },
        { "127.0.0.1:65535", Kind::address, "127.0.0.1", 65535, "" },
        // Ports that are not 1..65535, never wrapping around.
        { "127.0.0.1:0", Kind::nothing, "", 0, "" },
        { "127.0.0.1:65536", Kind::nothing, "", 0, "" },
        { "127.0.0.1:70000", Kind::nothing, "", 0, "" },
        { "127.0.0.1:4294967297", Kind::nothing, "", 0, "" },
        { "127.0.0.1:99999999999999999999", Kind::nothing, "", 0, "" },
        { "127.0.0.1:-5", Kind::nothing, "", 0, "" },
        { "127.0.0.1:", Kind::nothing, "", 0, "" },
        { "127.0.0.1:80x", Kind::nothing, "", 0, "" },
        // Hosts that are not a plain name or IPv4 address.
        { ":5000", Kind::nothing, "", 0, "" },
        { "code@:5000", Kind::nothing, "", 0, "" },
        { "bad host:5000", Kind::nothing, "", 0, "" },
        { "a/b:5000", Kind::nothing, "", 0, "" },
        { "::1:5000", Kind::nothing, "", 0, "" },
        { "-x.example:5000", Kind::nothing, "", 0, "" },
        // Bare codes: four characters or more, as typed, on the service host.
        { "kvoxa-abcd2345", Kind::address, kService, 4242, "kvoxa-abcd2345" },
        { "AbCd", Kind::address, kService, 4242, "AbCd" },
        { "abc", Kind::nothing, "", 0, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        const auto target = parseConnectionField (row.text, kService);
        EXPECT_EQ (target.kind, row.kind);
        if (row.kind == Kind::address)
        {
            EXPECT_EQ (target.host, juce::String (row.host));
            EXPECT_EQ (target.port, row.port);
            EXPECT_EQ (target.code, juce::String (row.code));
        }
    }
}

TEST (ConnectionField, LinksAreMatchedAgainstTheServiceHostWithItsPort)
{
    // Self-hosted or test services carry a port in their host text.
    const auto target = parseConnectionField ("https://127.0.0.1:8443/s/kvoxa-abcd2345", "127.0.0.1:8443");
    EXPECT_EQ (target.kind, ConnectionTarget::Kind::address);
    EXPECT_EQ (target.host, juce::String ("127.0.0.1:8443"));
    EXPECT_EQ (target.code, juce::String ("kvoxa-abcd2345"));

    EXPECT_EQ (parseConnectionField ("https://127.0.0.1:9443/s/kvoxa-abcd2345", "127.0.0.1:8443").kind,
               ConnectionTarget::Kind::nothing);
}

TEST (ConnectionField, PortsAreOneToFiveDigitsInRange)
{
    const std::pair<const char*, int> rows[] = {
        { "1", 1 },
        { "65535", 65535 },
        { "00080", 80 },
        { "0", 0 },
        { "65536", 0 },
        { "123456", 0 },
        { "", 0 },
        { "+80", 0 },
        { "8 0", 0 },
        { "٣٤", 0 },
    };
    for (const auto& [text, port] : rows)
        EXPECT_EQ (parsePort (juce::String::fromUTF8 (text)), port) << text;
}
