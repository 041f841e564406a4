#include "sender/SenderState.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (const auto v : values)
        {
            const auto byte = char (v);
            block.append (&byte, 1);
        }
        return block;
    }
} // namespace

TEST (SenderState, WritesVersionThreeAndReadsItBack)
{
    SenderState state;
    state.streamOn = true;
    state.liveCode = "kvoxa-abcdefgh";
    state.senderName = juce::CharPointer_UTF8 ("Studio B \xc3\xa9");
    juce::MemoryBlock block;
    block.append ("junk", 4); // replaced, not appended to
    state.writeTo (block);
    EXPECT_EQ (int (block.getSize()), 4 + 1 + 15 + int (state.senderName.getNumBytesAsUTF8()) + 1);

    const auto read = SenderState::readFrom (block.getData(), int (block.getSize()));
    EXPECT_EQ (read.version, 3);
    EXPECT_TRUE (read.streamOn);
    EXPECT_EQ (read.liveCode, state.liveCode);
    EXPECT_EQ (read.senderName, state.senderName);

    SenderState notSharing;
    notSharing.senderName = "ab";
    notSharing.writeTo (block);
    EXPECT_EQ (block.getSize(), 4u + 1u + 1u + 3u);
}

TEST (SenderState, ReadsOlderShorterAndHostileBlocks)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        int version;
        bool streamOn;
        const char* code;
        const char* senderName;
    };
    const Case cases[] = {
        { "empty", bytes ({}), 0, false, "", "" },
        { "3 bytes", bytes ({ 3, 0, 0 }), 0, false, "", "" },
        { "version 0", bytes ({ 0, 0, 0, 0, 1 }), 0, false, "", "" },
        { "negative version", bytes ({ 0xff, 0xff, 0xff, 0xff, 1 }), -1, false, "", "" },
        { "version 1", bytes ({ 1, 0, 0, 0, 1, 'x', 0 }), 1, true, "", "" },
        { "version 1 without stream byte", bytes ({ 1, 0, 0, 0 }), 1, false, "", "" },
        { "version 2", bytes ({ 2, 0, 0, 0, 1, 'a', 'b', 0, 'n', 0 }), 2, true, "ab", "" },
        { "version 3, code unterminated", bytes ({ 3, 0, 0, 0, 0, 'a', 'b' }), 3, false, "ab", "" },
        { "version 9 with trailing bytes", bytes ({ 9, 0, 0, 0, 1, 0, 'n', 0, 'z', 'z' }), 9, true, "", "n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = SenderState::readFrom (c.block.getData(), int (c.block.getSize()));
        EXPECT_EQ (read.version, c.version);
        EXPECT_EQ (read.streamOn, c.streamOn);
        EXPECT_EQ (read.liveCode, juce::String (c.code));
        EXPECT_EQ (read.senderName, juce::String (c.senderName));
    }
    EXPECT_EQ (SenderState::readFrom (nullptr, 100).version, 0);
}
} // namespace kestrelix
