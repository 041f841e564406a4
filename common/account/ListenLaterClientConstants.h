#pragma once

// What the parts of ListenLaterClient (ListenLaterClient*.cpp) share: the
// settings keys, the texts a producer sees in more than one flow, and the
// link token limit. Internal to common/account.

namespace kestrelix::listenlater
{
inline constexpr const char* tokenKey = "listenLaterToken";
inline constexpr const char* markerTitleKey = "pendingSaveTitle";
inline constexpr const char* markerAtKey = "pendingSaveAt";

inline constexpr const char* signInFirst = "Sign in to make a listen link.";
inline constexpr const char* signInExpired = "your sign-in expired - sign in again.";

// A link token that may go into a request path is at most this long.
inline constexpr int maxLinkTokenChars = 256;
} // namespace kestrelix::listenlater
