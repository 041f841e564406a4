#include "common/seams/RandomBytes.h"
#include "common/protocol/SodiumInit.h"

#include <sodium.h>

namespace kestrelix
{
void randomBytes (uint8_t* buffer, size_t count) noexcept
{
    // randombytes_buf retries until the whole buffer is filled (getrandom on
    // Linux), so a nonce can never be left partly unwritten.
    detail::ensureSodium();
    randombytes_buf (buffer, count);
}
} // namespace kestrelix
