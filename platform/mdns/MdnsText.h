#pragma once

#include <string>

namespace kestrelix
{
// The DNS-SD instance label for an advertised name: at most 40 characters and
// at most 63 bytes, cut on a UTF-8 character boundary (a longer label would
// be refused by every DNS-SD implementation, silently unlisting the Sender).
// Invalid UTF-8 sequences are dropped. Any thread.
std::string mdnsInstanceLabel (const std::string& utf8Name);

// A name read from the network made safe to show: valid UTF-8 only, control
// characters removed, at most `maxBytes` bytes cut on a character boundary.
// Any thread.
std::string mdnsCleanNetworkText (const std::string& bytes, size_t maxBytes = 63);
} // namespace kestrelix
