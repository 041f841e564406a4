/*
 * Seals and opens stream payloads with libsodium's XChaCha20-Poly1305, with the 20 header bytes as
 * authenticated data. sealPayload draws a random nonce straight into the start of `out` and hands
 * that same buffer to sealPayloadWithNonce. That function puts the tag after the nonce and the
 * ciphertext after both. openPayload reads the same three regions back, and each path first calls
 * ensureSodium.
 */
#include "Sealing.h"
#include "SodiumInit.h"
#include "StreamPacket.h"
#include "common/seams/RandomBytes.h"

#include <sodium.h>

#include <algorithm>

namespace kestrelix
{
namespace detail
{
    int sealPayloadWithNonce (const StreamKey& key, const uint8_t* header, const uint8_t* plain, int length,
                              const uint8_t* nonce, uint8_t* out) noexcept
    {
        if (length < 0)
            return -1;

        ensureSodium();
        uint8_t* const outNonce = out;
        uint8_t* const outTag = out + kNonceBytes;
        uint8_t* const outCipher = out + kSealOverhead;

        // From sealPayload the nonce already sits at `out`, so the copy is skipped.
        if (outNonce != nonce)
            std::copy (nonce, nonce + kNonceBytes, outNonce);

        // Detached mode lets the tag sit before the ciphertext. The header is authenticated but
        // not encrypted, so any changed header byte makes opening fail.
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached (
            outCipher, outTag, nullptr,
            plain, static_cast<unsigned long long> (length),
            header, kHeaderBytes,
            nullptr, outNonce, key.bytes.data());

        // For example, 1024 plain bytes return 1064.
        return length + static_cast<int> (kSealOverhead);
    }
} // namespace detail

int sealPayload (const StreamKey& key, const uint8_t* header, const uint8_t* plain, int length, uint8_t* out) noexcept
{
    if (length < 0)
        return -1;

    randomBytes (out, kNonceBytes);
    return detail::sealPayloadWithNonce (key, header, plain, length, out, out);
}

bool openPayload (const StreamKey& key, const uint8_t* header, const uint8_t* sealed, int sealedLength,
                  uint8_t* out, int plainLength) noexcept
{
    // Widened so a promised length near the int range cannot overflow the sum.
    const int64_t needed = static_cast<int64_t> (plainLength) + static_cast<int64_t> (kSealOverhead);
    // Only plainLength bytes are decrypted; sealed bytes beyond plainLength + 40 are ignored. For
    // example, 512 promised bytes need sealedLength of at least 552.
    if (plainLength < 0 || sealedLength < needed)
        return false;

    detail::ensureSodium();
    const uint8_t* const nonce = sealed;
    const uint8_t* const tag = sealed + kNonceBytes;
    const uint8_t* const cipher = sealed + kSealOverhead;

    // libsodium returns 0 only when the tag verifies.
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached (
               out, nullptr,
               cipher, static_cast<unsigned long long> (plainLength),
               tag, header, kHeaderBytes,
               nonce, key.bytes.data())
           == 0;
}
} // namespace kestrelix
