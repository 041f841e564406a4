#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrelix
{
// The Receiver's saved state, version 2: int32 version, float32 latency in
// milliseconds, then the last typed address as UTF-8 with one zero byte.
struct ReceiverState
{
    static constexpr int32_t kVersion = 2;
    // A longer address cannot have been typed; it is not restored.
    static constexpr int kMaxAddressBytes = 1024;

    std::optional<float> latencyMs;
    std::optional<juce::String> lastAddress;

    // Replaces the block's content with the version-2 bytes. Any thread.
    static void write (juce::MemoryBlock& destination, float latencyMs, const juce::String& lastAddress);

    // What a block holds: nothing for version 0 or below, the latency from
    // version 1, the address too from version 2 on. A non-finite latency, an
    // overlong or malformed address is left out. Any thread.
    static ReceiverState read (const void* data, int size);
};
} // namespace kestrelix
