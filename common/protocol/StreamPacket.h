#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelix
{
struct StreamKey;

// Sizes and limits of the stream protocol. Every datagram is one packet; all
// integers are little-endian and samples are 32-bit IEEE floats.
constexpr size_t kHeaderBytes = 20;
constexpr size_t kNonceBytes = 24;
constexpr size_t kTagBytes = 16;
constexpr size_t kSealOverhead = kNonceBytes + kTagBytes;
constexpr int kFramesPerPacket = 128;
constexpr int kMaxAudioFrames = 8192;
constexpr int kMaxTalkFrames = 4096;
constexpr uint8_t kProtocolVersion = 1;
constexpr uint8_t kFlagSealed = 0x01;
constexpr int kRelayPort = 4242;
constexpr size_t kMaxLiveCodeBytes = 32;

constexpr size_t kAudioPacketBytes = kHeaderBytes + 8 * kFramesPerPacket;     // 1044
constexpr size_t kSealedAudioPacketBytes = kAudioPacketBytes + kSealOverhead; // 1084
constexpr size_t kTalkPacketBytes = kHeaderBytes + 4 * kFramesPerPacket;      // 532
constexpr size_t kSealedTalkPacketBytes = kTalkPacketBytes + kSealOverhead;   // 572
// The largest datagram a Sender must accept: a sealed talkback packet of the
// largest legal frame count. Its receive buffer is sized for this.
constexpr size_t kLargestTalkDatagram = kHeaderBytes + kSealOverhead + 4 * kMaxTalkFrames;
// The largest legal audio datagram (sealed, 8192 stereo frames).
constexpr size_t kLargestAudioDatagram = kHeaderBytes + kSealOverhead + 8 * kMaxAudioFrames;

struct StreamPacketHeader
{
    char magic[4] {};
    uint8_t version = kProtocolVersion;
    uint8_t channels = 0;
    uint8_t reserved = 0;
    uint8_t flags = 0;
    uint32_t sampleRate = 0;
    uint32_t sequence = 0;
    uint16_t frameCount = 0;

    bool isSealed() const noexcept { return (flags & kFlagSealed) != 0; }
    bool hasMagic (const char* fourChars) const noexcept;
    // Bytes of plain samples the header promises: 4 x channels x frameCount.
    size_t plainPayloadBytes() const noexcept { return size_t (4) * channels * frameCount; }
};

// Header of an audio ("AUD0", 2 channels) or talkback ("TALK", 1 channel)
// packet; the sample rate is truncated toward zero (and saturates at the
// 32-bit range, so a nonsense rate cannot wrap around).
StreamPacketHeader makeAudioHeader (double sampleRate, uint32_t sequence, uint16_t frameCount) noexcept;
StreamPacketHeader makeTalkHeader (double sampleRate, uint32_t sequence, uint16_t frameCount) noexcept;

// Writes the 20 header bytes, field by field, little-endian.
void writeHeader (const StreamPacketHeader& header, uint8_t* out) noexcept;
// Reads 20 header bytes; false when fewer than 20 bytes are given.
bool readHeader (const uint8_t* data, size_t length, StreamPacketHeader& header) noexcept;

// Writes `count` floats little-endian (plain payload of a packet).
void writeSamples (const float* samples, size_t count, uint8_t* out) noexcept;
void readSamples (const uint8_t* data, size_t count, float* out) noexcept;

// Builds a whole packet into `out`: the header, then the samples, plain or
// sealed under `key` (key == nullptr means plain). Returns the datagram length.
// `out` must hold kHeaderBytes + kSealOverhead + 4 x channels x frameCount.
size_t buildPacket (StreamPacketHeader header, const float* samples, const StreamKey* key, uint8_t* out) noexcept;

// Reader checks. Each returns false, drops the datagram, when any rule fails;
// on true `header` holds the packet's header and `samples` its plain samples
// (interleaved stereo for audio, mono for talkback). `key` is nullptr when the
// reader holds no valid key. `samples` must hold 2 x kMaxAudioFrames floats
// (audio) or kMaxTalkFrames floats (talkback).
bool readAudioPacket (const uint8_t* data, size_t length, const StreamKey* key,
                      StreamPacketHeader& header, float* samples) noexcept;
bool readTalkPacket (const uint8_t* data, size_t length, const StreamKey* key,
                     StreamPacketHeader& header, float* samples) noexcept;

// Control datagrams, told apart by their first four bytes.
enum class ControlKind
{
    none,       // shorter than 4 bytes or not something a Sender acts on
    keepAlive,  // "KEEP"
    subscribe,  // "SUBS" (version byte not checked, trailing bytes allowed)
    talk,       // "TALK" (checked further by readTalkPacket)
    unsubscribe // "UNSB"
};
ControlKind classifySenderDatagram (const uint8_t* data, size_t length) noexcept;

// Control datagram writers; each returns the number of bytes written to `out`.
size_t writeHostAnnounce (std::string_view normalisedCode, uint8_t* out) noexcept; // 5 + n, n <= 32
size_t writeJoinRequest (std::string_view code, uint8_t* out) noexcept;            // 5 + first 32 bytes
size_t writeSubscribeRequest (uint8_t* out) noexcept;                              // 5
size_t writeKeepAlive (uint8_t* out) noexcept;                                     // 4
size_t writeUnsubscribeRequest (uint8_t* out) noexcept;                            // 4
constexpr size_t kLargestControlDatagram = 5 + kMaxLiveCodeBytes;

} // namespace kestrelix
