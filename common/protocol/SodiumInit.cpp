#include "SodiumInit.h"

#include <sodium.h>

#include <cstdlib>

namespace kestrelix::detail
{
void ensureSodium() noexcept
{
    static const bool ready = []
    {
        // sodium_init fails only when the system has no usable random source;
        // nothing can be sealed safely then.
        if (sodium_init() < 0)
            std::abort();
        return true;
    }();
    (void) ready;
}
} // namespace kestrelix::detail
