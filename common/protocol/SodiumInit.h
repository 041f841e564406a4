#pragma once

namespace kestrelix::detail
{
// Initialises libsodium once per process (thread-safe); cheap after the first call.
void ensureSodium() noexcept;
} // namespace kestrelix::detail
