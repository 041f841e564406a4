#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// The Sender's saved plug-in state, version 3: int32 version, one byte
// "stream" on/off, the live code and the sender name, each as UTF-8 followed
// by a zero byte. Versions 1 (no code, no name) and 2 (no name) are read too.
struct SenderState
{
    static constexpr int currentVersion = 3;
    // Names and codes longer than this are not ours; reading stops there.
    static constexpr int maxTextBytes = 1024;

    int version = 0;
    bool streamOn = false;
    juce::String liveCode;
    juce::String senderName;

    void writeTo (juce::MemoryBlock& destination) const;
    // Reads what the block holds; a block shorter than 4 bytes reads as
    // version 0, missing fields as empty/off.
    static SenderState readFrom (const void* data, int size);
};
} // namespace kestrelix
