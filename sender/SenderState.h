#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrelix
{
// The Sender's saved plug-in state, version 3: int32 version (little-endian),
// one byte "stream" on/off, the live code and the sender name, each as UTF-8
// followed by a zero byte. Versions 1 (no code, no name) and 2 (no name) are
// read too. Free of JUCE so the reader can be fuzzed on its own; the texts
// are raw bytes here and checked by whoever uses them.
struct SenderState
{
    static constexpr int32_t currentVersion = 3;
    // Names and codes longer than this are not ours; reading stops there.
    static constexpr size_t maxTextBytes = 1024;

    int32_t version = 0;
    bool streamOn = false;
    std::string liveCode;
    std::string senderName;

    // The version 3 block.
    std::vector<uint8_t> write() const;

    // Reads what the block holds; a block shorter than 4 bytes reads as
    // version 0, missing fields as empty/off, versions above 3 as 3.
    static SenderState read (const void* data, size_t size);
};
} // namespace kestrelix
