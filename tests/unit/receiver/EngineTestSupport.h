/*
 * Helpers shared by the receiver engine tests: a key derived from a code, a packet builder that
 * can optionally seal with that key, and a UDP socket on loopback that stands in for the peer.
 * Tests construct a LoopbackPeer, connect an engine to its port, then either feed packet() bytes
 * straight to handleInboundPacket or read what the engine sent with receive().
 */
#pragma once

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrelix::test
{
constexpr const char* kCode = "kvoxa-abcdefgh";

inline StreamKey codeKey (const char* code = kCode)
{
    return deriveKey (code, std::strlen (code));
}

// A packet of `frames` frames (audio: stereo) whose samples are `value`.
inline std::vector<uint8_t> packet (const char* magic, uint32_t rate, uint32_t sequence, int frames,
                                    const StreamKey* key, float value = 0.25f)
{
    // A magic starting with 'A' builds a stereo audio header; any other magic builds a mono talk
    // header.
    const bool audio = magic[0] == 'A';
    auto header = audio ? makeAudioHeader (rate, sequence, static_cast<uint16_t> (frames))
                        : makeTalkHeader (rate, sequence, static_cast<uint16_t> (frames));
    header.sampleRate = rate;
    std::vector<float> samples (static_cast<size_t> (frames) * (audio ? 2 : 1), value);
    // Sized for header, seal overhead and 4-byte float samples, then trimmed to the length
    // buildPacket reports.
    std::vector<uint8_t> bytes (kHeaderBytes + kSealOverhead + samples.size() * 4);
    bytes.resize (buildPacket (header, samples.data(), key, bytes.data()));
    return bytes;
}

// A UDP socket on loopback that plays the peer an engine talks to.
struct LoopbackPeer
{
    int fd = -1;
    int port = 0;

    LoopbackPeer()
    {
        // Binding to port 0 (sin_port is left zero) lets the system pick a free loopback port,
        // which getsockname then reads back. The 200 ms receive timeout keeps receive from
        // blocking forever.
        fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t size = sizeof (a);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &size);
        port = ntohs (a.sin_port);
        timeval tv { 0, 200000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    }
    ~LoopbackPeer() { ::close (fd); }

    // One datagram and the port it came from; empty after 200 ms.
    std::vector<uint8_t> receive (int* fromPort = nullptr)
    {
        std::vector<uint8_t> buffer (4096);
        sockaddr_in from {};
        socklen_t size = sizeof (from);
        const auto got = ::recvfrom (fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*> (&from), &size);
        // On timeout recvfrom returns a negative value, which leaves the vector empty.
        buffer.resize (got > 0 ? static_cast<size_t> (got) : 0);
        if (fromPort != nullptr)
            *fromPort = ntohs (from.sin_port);
        return buffer;
    }
};
} // namespace kestrelix::test
