#pragma once

#include <string>
#include <string_view>

namespace kestrelix
{
// Host of the web service: its API, its web pages and its relay (UDP 4242 and
// the WebSocket). KESTRELIX_SERVICE_HOST overrides the built-in default.
std::string serviceHost();

// Host of the sign-in page. KESTRELIX_SIGNIN_HOST overrides the default.
std::string signInHost();

// True for a host name or IPv4 address, optionally followed by ":port"
// (letters, digits, '-', '.', at most 253 characters before the port). Host
// text from outside is checked with this before it goes into any URL.
bool isValidHostText (std::string_view host);
} // namespace kestrelix
