#include "SenderState.h"

namespace kestrelix
{
namespace
{
    // Reads a zero-terminated UTF-8 text from `position`, never past `size`
    // and never more than maxTextBytes.
    juce::String readText (const char* bytes, int size, int& position)
    {
        const auto start = position;
        while (position < size && bytes[position] != 0)
            ++position;
        const auto length = std::min (position - start, SenderState::maxTextBytes);
        const auto text = juce::String::fromUTF8 (bytes + start, length);
        if (position < size)
            ++position; // the terminator
        return text;
    }
} // namespace

void SenderState::writeTo (juce::MemoryBlock& destination) const
{
    juce::MemoryOutputStream out (destination, false);
    out.writeInt (currentVersion);
    out.writeByte (streamOn ? 1 : 0);
    out.writeString (liveCode);
    out.writeString (senderName);
}

SenderState SenderState::readFrom (const void* data, int size)
{
    SenderState state;
    if (data == nullptr || size < 4)
        return state;

    const auto* bytes = static_cast<const char*> (data);
    state.version = int (juce::ByteOrder::littleEndianInt (bytes));
    if (state.version <= 0)
        return state;

    int position = 4;
    state.streamOn = position < size && bytes[position] != 0;
    ++position;
    if (state.version >= 2)
        state.liveCode = readText (bytes, size, position);
    if (state.version >= 3)
        state.senderName = readText (bytes, size, position);
    return state;
}
} // namespace kestrelix
