#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelix
{
// Fills `count` bytes from the operating system's cryptographic random source.
// Never returns with the buffer partly filled. Any thread.
void randomBytes (uint8_t* buffer, size_t count) noexcept;
} // namespace kestrelix
