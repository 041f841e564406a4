// Feeds arbitrary datagrams to every reader a peer's bytes reach: the audio
// and talkback packet readers (with no key, the right key or another key), the
// Sender's control-datagram classifier, and the live-code rule with the
// writers of the datagrams that carry a code.
//
// Input layout: byte 0 picks the reader key, the rest is the datagram. The
// seed corpus holds packets sealed under key 1, so the opening path is reached.

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace
{
using namespace kestrelix;

const StreamKey* readerKey (uint8_t selector)
{
    static const StreamKey keys[] = {
        deriveKey ("kvoxa-abcdefgh", 14),
        deriveKey ("kvoxa-23456789", 14),
    };
    switch (selector % 3)
    {
        case 1:
            return &keys[0];
        case 2:
            return &keys[1];
        default:
            return nullptr;
    }
}

// What any accepted packet must satisfy, whatever its bytes.
void checkAccepted (const StreamPacketHeader& header, size_t length, const StreamKey* key,
                    uint8_t channels, int maxFrames)
{
    const size_t needed = kHeaderBytes + header.plainPayloadBytes() + (header.isSealed() ? kSealOverhead : 0);
    if (header.channels != channels || header.frameCount < 1 || header.frameCount > maxFrames
        || length < needed || (header.isSealed() && key == nullptr))
        std::abort();
}

bool allowedCodeCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* input, size_t size)
{
    if (size < 1)
        return 0;

    const StreamKey* key = readerKey (input[0]);

    // A copy of exactly the datagram's length, so ASan catches any read past it.
    std::vector<uint8_t> datagram (input + 1, input + size);
    const uint8_t* data = datagram.empty() ? nullptr : datagram.data();
    const size_t length = datagram.size();

    // Sized exactly as the readers document: any write past them is a finding.
    std::vector<float> audio (2 * kMaxAudioFrames);
    std::vector<float> talk (kMaxTalkFrames);
    StreamPacketHeader header;

    if (readAudioPacket (data, length, key, header, audio.data()))
        checkAccepted (header, length, key, 2, kMaxAudioFrames);

    if (readTalkPacket (data, length, key, header, talk.data()))
        checkAccepted (header, length, key, 1, kMaxTalkFrames);

    if (classifySenderDatagram (data, length) != ControlKind::none && length < 4)
        std::abort();

    const std::string_view text (reinterpret_cast<const char*> (datagram.data()), length);
    const auto code = normaliseLiveCode (text);
    if (code.size() > kMaxLiveCodeBytes)
        std::abort();
    for (char c : code)
        if (! allowedCodeCharacter (c))
            std::abort();

    std::vector<uint8_t> out (kLargestControlDatagram);
    if (writeHostAnnounce (code, out.data()) != 5 + code.size())
        std::abort();
    if (writeJoinRequest (text, out.data()) > kLargestControlDatagram)
        std::abort();

    return 0;
}
