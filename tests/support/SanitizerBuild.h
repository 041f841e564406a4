#pragma once

namespace kestrelix::test
{
// True in an AddressSanitizer or ThreadSanitizer build, which slow a long
// model run about tenfold; such runs are shortened there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif
} // namespace kestrelix::test
