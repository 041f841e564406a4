/*
 * Turns live codes into 32-byte stream keys. A code is normalised first, then hashed with unkeyed
 * BLAKE2b. Sender and receiver get the same key for codes that differ only in case or dropped
 * characters.
 */
#include "StreamKey.h"
#include "SodiumInit.h"
#include "StreamPacket.h"

#include <sodium.h>

namespace kestrelix
{
StreamKey deriveKey (const char* bytes, size_t length) noexcept
{
    detail::ensureSodium();
    StreamKey key;
    crypto_generichash (key.bytes.data(), key.bytes.size(),
                        reinterpret_cast<const unsigned char*> (bytes), length, nullptr, 0);
    return key;
}

std::string normaliseLiveCode (std::string_view code)
{
    std::string result;
    result.reserve (kMaxLiveCodeBytes);

    for (char c : code)
    {
        // The cap counts kept characters, not input ones, so removed characters do not use up the
        // 32. For example, "Ab C!" becomes "abc".
        if (result.size() == kMaxLiveCodeBytes)
            break;

        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');

        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (allowed)
            result.push_back (c);
    }
    return result;
}

bool deriveKeyForLiveCode (std::string_view code, StreamKey& key)
{
    const auto normalised = normaliseLiveCode (code);
    // An empty result leaves `key` as it was.
    if (normalised.empty())
        return false;

    key = deriveKey (normalised.data(), normalised.size());
    return true;
}
} // namespace kestrelix
