#pragma once

#include "StreamKey.h"

#include <cstdint>

namespace kestrelix
{
// XChaCha20-Poly1305 (IETF) with the 20 header bytes as associated data.
// Output layout: nonce (24), tag (16), ciphertext (same length as the plain).

// Seals `length` plain bytes under a fresh random nonce into `out` (which must
// hold length + 40 bytes). `header` is the 20 header bytes as they will be
// sent, sealed flag already set. Returns length + 40, or -1 (nothing written)
// for a negative length. Any thread.
int sealPayload (const StreamKey& key, const uint8_t* header, const uint8_t* plain, int length, uint8_t* out) noexcept;

// Opens a sealed payload of `sealedLength` bytes whose header promises
// `plainLength` plain bytes. False, with nothing written, when sealedLength is
// below plainLength + 40; false when the tag does not verify (discard `out`).
bool openPayload (const StreamKey& key, const uint8_t* header, const uint8_t* sealed, int sealedLength,
                  uint8_t* out, int plainLength) noexcept;

namespace detail
{
    // sealPayload with a caller-chosen nonce, for known-answer tests only.
    int sealPayloadWithNonce (const StreamKey& key, const uint8_t* header, const uint8_t* plain, int length,
                              const uint8_t* nonce, uint8_t* out) noexcept;
} // namespace detail

} // namespace kestrelix
