#pragma once

#include <array>

namespace kestrelix
{
// The four lifetimes a bounce link can get; bounceExpiryIdx indexes them.
struct ExpiryChoice
{
    int days;
    bool burn;
    const char* label;
};

inline constexpr std::array<ExpiryChoice, 4> kExpiry { {
    { 1, false, "24 hours" },
    { 3, false, "3 days" },
    { 7, false, "7 days" },
    { 1, true, "after 1 play" },
} };
} // namespace kestrelix
