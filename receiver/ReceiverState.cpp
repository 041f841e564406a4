/*
 * Turns the Receiver's saved state into bytes and back. `write` lays down the version, the latency
 * and the address through JUCE's stream, which writes little-endian numbers and zero-terminated
 * UTF-8. `read` undoes this by hand, one field at a time, and each field must pass its own size
 * and validity checks.
 */
#include "ReceiverState.h"

#include <cmath>
#include <cstring>

namespace kestrelix
{
void ReceiverState::write (juce::MemoryBlock& destination, float latencyMs, const juce::String& lastAddress)
{
    juce::MemoryOutputStream out (destination, false);
    out.writeInt (kVersion);
    out.writeFloat (latencyMs);
    out.writeString (lastAddress);
}

ReceiverState ReceiverState::read (const void* data, int size)
{
    ReceiverState state;
    // Fewer than four bytes cannot hold a version, so the state stays empty.
    if (data == nullptr || size < 4)
        return state;

    const auto* bytes = static_cast<const char*> (data);
    int32_t version = 0;
    std::memcpy (&version, bytes, 4);
    // The stored bytes are little-endian, so on a big-endian machine they are swapped before the
    // value is compared.
    version = static_cast<int32_t> (juce::ByteOrder::swapIfBigEndian (static_cast<uint32_t> (version)));
    if (version <= 0)
        return state;

    if (size >= 8)
    {
        uint32_t raw = 0;
        std::memcpy (&raw, bytes + 4, 4);
        raw = juce::ByteOrder::swapIfBigEndian (raw);
        float latency = 0.0f;
        std::memcpy (&latency, &raw, 4);
        if (std::isfinite (latency))
            state.latencyMs = latency;
    }

    // Version 1 carried no address, so any bytes after the latency are ignored for it.
    if (version != 1 && size > 8)
    {
        const char* text = bytes + 8;
        const int available = size - 8;
        const auto* end = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (available)));
        // With no zero byte, all remaining bytes are taken: four bytes "abcd" after the latency
        // give a length of 4.
        const int length = end != nullptr ? static_cast<int> (end - text) : available;

        if (length <= kMaxAddressBytes && juce::CharPointer_UTF8::isValidString (text, length))
            state.lastAddress = juce::String::fromUTF8 (text, length);
    }
    return state;
}
} // namespace kestrelix
