#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelix
{
// The 32-byte symmetric key of one live stream. A plain value; its owner keeps
// a separate valid flag and uses the key only while that is set.
struct StreamKey
{
    std::array<uint8_t, 32> bytes {};

    bool operator== (const StreamKey& other) const noexcept { return bytes == other.bytes; }
};

// Unkeyed BLAKE2b-256 of exactly `length` bytes.
StreamKey deriveKey (const char* bytes, size_t length) noexcept;

// The live-code rule the Sender keys and announces with: lower-cased, every
// character outside "a-z0-9-_" removed, cut to 32 characters. Empty means no
// key, no sealing and no announcement.
std::string normaliseLiveCode (std::string_view code);

// Key of a code after normalisation; false (and `key` untouched) when the
// normalised code is empty.
bool deriveKeyForLiveCode (std::string_view code, StreamKey& key);

} // namespace kestrelix
