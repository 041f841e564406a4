/*
 * Encodes and decodes the UDP stream protocol: 20-byte little-endian headers, float sample
 * payloads sent plain or sealed through Sealing, and short control datagrams told apart by
 * four-byte magic. A writer gets a header from makeAudioHeader or makeTalkHeader and passes it to
 * buildPacket. Readers parse the header, apply the rules for their packet kind, then hand the
 * length check and decoding to readPayload. Samples are copied as raw memory, so the build stops
 * on big-endian hosts.
 */
#include "StreamPacket.h"
#include "Sealing.h"

#include <cmath>
#include <cstring>

#if ! defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "Samples are sealed and opened in place, which assumes a little-endian host"
#endif

namespace kestrelix
{
namespace
{
    // Low byte first: 0x1234 is written as 0x34, 0x12.
    void put16 (uint8_t* p, uint16_t v) noexcept
    {
        p[0] = static_cast<uint8_t> (v);
        p[1] = static_cast<uint8_t> (v >> 8);
    }

    void put32 (uint8_t* p, uint32_t v) noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t> (v >> (8 * i));
    }

    uint16_t get16 (const uint8_t* p) noexcept
    {
        return static_cast<uint16_t> (p[0] | (p[1] << 8));
    }

    uint32_t get32 (const uint8_t* p) noexcept
    {
        return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8)
               | (static_cast<uint32_t> (p[2]) << 16) | (static_cast<uint32_t> (p[3]) << 24);
    }

    // For example, 48000.9 gives 48000, zero, negative or NaN rates give 0, and 5e9 saturates at
    // 0xffffffff.
    uint32_t truncateRate (double sampleRate) noexcept
    {
        if (! (sampleRate > 0.0)) // also catches NaN
            return 0;
        if (sampleRate >= 4294967295.0)
            return 0xffffffffu;
        return static_cast<uint32_t> (sampleRate);
    }

    // Version keeps its default of kProtocolVersion; reserved and flags stay 0.
    StreamPacketHeader makeHeader (const char* magic, uint8_t channels, double sampleRate,
                                   uint32_t sequence, uint16_t frameCount) noexcept
    {
        StreamPacketHeader h;
        std::memcpy (h.magic, magic, 4);
        h.channels = channels;
        h.sampleRate = truncateRate (sampleRate);
        h.sequence = sequence;
        h.frameCount = frameCount;
        return h;
    }

    // Shared tail of both readers: the payload, plain or sealed, into samples.
    bool readPayload (const uint8_t* data, size_t length, const StreamKey* key,
                      const StreamPacketHeader& header, float* samples) noexcept
    {
        // Computed from the header alone, so the checks below compare it against the datagram's
        // real length.
        const size_t plainBytes = header.plainPayloadBytes();

        if (header.isSealed())
        {
            // Take 128 audio frames: plainBytes is 1024, so at least 20 + 40 + 1024 = 1084 bytes
            // are needed, which is kSealedAudioPacketBytes. A sealed packet with no key is
            // dropped.
            if (key == nullptr || length < kHeaderBytes + kSealOverhead + plainBytes)
                return false;

            // Bytes past the promised payload are not part of the seal; passing
            // only what is needed also keeps a huge length from wrapping an int.
            return openPayload (*key, data, data + kHeaderBytes, static_cast<int> (kSealOverhead + plainBytes),
                                reinterpret_cast<uint8_t*> (samples), static_cast<int> (plainBytes));
        }

        if (length < kHeaderBytes + plainBytes)
            return false;

        // plainBytes / 4 is the float count, channels x frameCount.
        readSamples (data + kHeaderBytes, plainBytes / 4, samples);
        return true;
    }
} // namespace

bool StreamPacketHeader::hasMagic (const char* fourChars) const noexcept
{
    return std::memcmp (magic, fourChars, 4) == 0;
}

StreamPacketHeader makeAudioHeader (double sampleRate, uint32_t sequence, uint16_t frameCount) noexcept
{
    return makeHeader ("AUD0", 2, sampleRate, sequence, frameCount);
}

StreamPacketHeader makeTalkHeader (double sampleRate, uint32_t sequence, uint16_t frameCount) noexcept
{
    return makeHeader ("TALK", 1, sampleRate, sequence, frameCount);
}

void writeHeader (const StreamPacketHeader& h, uint8_t* out) noexcept
{
    std::memcpy (out, h.magic, 4);
    out[4] = h.version;
    out[5] = h.channels;
    out[6] = h.reserved;
    out[7] = h.flags;
    put32 (out + 8, h.sampleRate);
    put32 (out + 12, h.sequence);
    put16 (out + 16, h.frameCount);
    // Bytes 18 and 19 are padding; readHeader never reads them.
    out[18] = 0;
    out[19] = 0;
}

bool readHeader (const uint8_t* data, size_t length, StreamPacketHeader& h) noexcept
{
    // Only the length is checked here; field rules belong to readAudioPacket and readTalkPacket.
    if (data == nullptr || length < kHeaderBytes)
        return false;

    std::memcpy (h.magic, data, 4);
    h.version = data[4];
    h.channels = data[5];
    h.reserved = data[6];
    h.flags = data[7];
    h.sampleRate = get32 (data + 8);
    h.sequence = get32 (data + 12);
    h.frameCount = get16 (data + 16);
    return true;
}

void writeSamples (const float* samples, size_t count, uint8_t* out) noexcept
{
    if (count > 0) // an empty sample block may come as a null pointer
        std::memcpy (out, samples, count * sizeof (float));
}

void readSamples (const uint8_t* data, size_t count, float* out) noexcept
{
    if (count > 0)
        std::memcpy (out, data, count * sizeof (float));
}

// The header comes by value, so setting or clearing the flag leaves the caller's copy unchanged.
size_t buildPacket (StreamPacketHeader header, const float* samples, const StreamKey* key, uint8_t* out) noexcept
{
    const size_t plainBytes = header.plainPayloadBytes();

    if (key == nullptr)
    {
        header.flags = static_cast<uint8_t> (header.flags & ~kFlagSealed);
        writeHeader (header, out);
        writeSamples (samples, plainBytes / 4, out + kHeaderBytes);
        return kHeaderBytes + plainBytes;
    }

    // The flag must be set before the header is written, because those written bytes are what
    // sealPayload authenticates.
    header.flags = static_cast<uint8_t> (header.flags | kFlagSealed);
    writeHeader (header, out);
    // The nonce, tag and ciphertext go right after the header. plainBytes is at most 4 x 255 x
    // 65535, which fits an int, so sealed is never -1 here. For example, 1024 plain bytes give 20
    // + 1064 = 1084.
    const int sealed = sealPayload (*key, out, reinterpret_cast<const uint8_t*> (samples),
                                    static_cast<int> (plainBytes), out + kHeaderBytes);
    return kHeaderBytes + static_cast<size_t> (sealed);
}

bool readAudioPacket (const uint8_t* data, size_t length, const StreamKey* key,
                      StreamPacketHeader& header, float* samples) noexcept
{
    if (! readHeader (data, length, header))
        return false;

    // With channels fixed at 2 and at most 8192 frames, the payload is at most 16384 floats, which
    // is exactly the size `samples` must have.
    if (! header.hasMagic ("AUD0") || header.version != kProtocolVersion || header.channels != 2
        || header.reserved != 0 || header.frameCount < 1 || header.frameCount > kMaxAudioFrames)
        return false;

    return readPayload (data, length, key, header, samples);
}

bool readTalkPacket (const uint8_t* data, size_t length, const StreamKey* key,
                     StreamPacketHeader& header, float* samples) noexcept
{
    if (! readHeader (data, length, header))
        return false;

    // The version byte is deliberately not checked on talkback packets.
    if (! header.hasMagic ("TALK") || header.channels != 1
        || header.frameCount < 1 || header.frameCount > kMaxTalkFrames)
        return false;

    // One channel and at most 4096 frames keep the payload within the kMaxTalkFrames floats that
    // `samples` holds.
    return readPayload (data, length, key, header, samples);
}

// Only the first four bytes are compared. A "TALK" result still has to pass readTalkPacket.
ControlKind classifySenderDatagram (const uint8_t* data, size_t length) noexcept
{
    if (data == nullptr || length < 4)
        return ControlKind::none;

    if (std::memcmp (data, "KEEP", 4) == 0)
        return ControlKind::keepAlive;
    if (std::memcmp (data, "SUBS", 4) == 0)
        return ControlKind::subscribe;
    if (std::memcmp (data, "TALK", 4) == 0)
        return ControlKind::talk;
    if (std::memcmp (data, "UNSB", 4) == 0)
        return ControlKind::unsubscribe;
    return ControlKind::none;
}

namespace
{
    size_t writeCodeDatagram (const char* magic, std::string_view code, uint8_t* out) noexcept
    {
        // Longer codes are cut: a 40-byte code writes 32 bytes and returns 37. The code is copied
        // as given, so writeJoinRequest does not normalise.
        const size_t n = code.size() < kMaxLiveCodeBytes ? code.size() : kMaxLiveCodeBytes;
        std::memcpy (out, magic, 4);
        out[4] = kProtocolVersion;
        if (n > 0) // an empty view may carry a null pointer
            std::memcpy (out + 5, code.data(), n);
        return 5 + n;
    }
} // namespace

size_t writeHostAnnounce (std::string_view normalisedCode, uint8_t* out) noexcept
{
    return writeCodeDatagram ("HOST", normalisedCode, out);
}

size_t writeJoinRequest (std::string_view code, uint8_t* out) noexcept
{
    return writeCodeDatagram ("JOIN", code, out);
}

// Only the subscribe request carries a version byte; keep-alive and unsubscribe are just the
// magic.
size_t writeSubscribeRequest (uint8_t* out) noexcept
{
    std::memcpy (out, "SUBS", 4);
    out[4] = kProtocolVersion;
    return 5;
}

size_t writeKeepAlive (uint8_t* out) noexcept
{
    std::memcpy (out, "KEEP", 4);
    return 4;
}

size_t writeUnsubscribeRequest (uint8_t* out) noexcept
{
    std::memcpy (out, "UNSB", 4);
    return 4;
}
} // namespace kestrelix
