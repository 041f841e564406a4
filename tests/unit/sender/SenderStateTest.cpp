/*
 * Pins down SenderState's byte block. write produces a four-byte little-endian version, one stream
 * byte and two zero-terminated texts, and read turns any block back into a SenderState. The golden
 * and round-trip tests fix the layout. The table of short, old, future and hostile blocks shows
 * how read chooses which fields to take by version and stops at the end of the data. The last two
 * tests cover the text length limit and zero bytes inside a text.
 */
#include "sender/SenderState.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    // Takes ints so the cases can list values such as 0xff inside a braced list without narrowing
    // errors; each value is truncated to one byte.
    std::vector<uint8_t> bytes (std::initializer_list<int> values)
    {
        std::vector<uint8_t> block;
        for (const auto v : values)
            block.push_back (uint8_t (v));
        return block;
    }
} // namespace

TEST (SenderState, GoldenBytesOfASenderThatIsNotSharing)
{
    SenderState state;
    state.streamOn = true;
    state.senderName = "Studio A";
    // Version 3 as four little-endian bytes, then stream byte 1, then a lone zero for the empty
    // live code of a sender that is not sharing, then the name and its terminating zero.
    EXPECT_EQ (state.write(), bytes ({ 0x03, 0, 0, 0, 0x01, 0x00, 0x53, 0x74, 0x75, 0x64, 0x69, 0x6f, 0x20, 0x41, 0x00 }));
}

TEST (SenderState, RoundTripKeepsEveryField)
{
    SenderState state;
    state.streamOn = true;
    state.liveCode = "kvoxa-abcdefgh";
    state.senderName = "Studio B \xc3\xa9";
    const auto block = state.write();
    // 4 version bytes, 1 stream byte, the 14-character code plus its zero (15), then the name plus
    // its zero. size() counts UTF-8 bytes, so the two-byte accent counts twice.
    EXPECT_EQ (block.size(), 4u + 1u + 15u + state.senderName.size() + 1u);

    const auto read = SenderState::read (block.data(), block.size());
    EXPECT_EQ (read.version, 3);
    EXPECT_TRUE (read.streamOn);
    EXPECT_EQ (read.liveCode, state.liveCode);
    EXPECT_EQ (read.senderName, state.senderName);
}

TEST (SenderState, ReadsOlderShorterAndHostileBlocks)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> block;
        int version;
        bool streamOn;
        const char* code;
        const char* senderName;
    };
    // Under four bytes the block reads as version 0. A version of 0 or below reads no fields.
    // Version 1 reads only the stream byte, 2 adds the code, and 3 and above also read the name.
    // Any nonzero stream byte means on, a text without a zero runs to the end, and bytes after the
    // name are ignored.
    const Case cases[] = {
        { "empty", bytes ({}), 0, false, "", "" },
        { "3 bytes", bytes ({ 3, 0, 0 }), 0, false, "", "" },
        { "version 0", bytes ({ 0, 0, 0, 0, 1, 'k', 0, 'n', 0 }), 0, false, "", "" },
        { "negative version", bytes ({ 0xff, 0xff, 0xff, 0xff, 1 }), -1, false, "", "" },
        { "version 1", bytes ({ 1, 0, 0, 0, 1, 'x', 0 }), 1, true, "", "" },
        { "version 1 without stream byte", bytes ({ 1, 0, 0, 0 }), 1, false, "", "" },
        { "version 2", bytes ({ 2, 0, 0, 0, 1, 'a', 'b', 0, 'n', 0 }), 2, true, "ab", "" },
        { "version 2 cut after stream", bytes ({ 2, 0, 0, 0, 1 }), 2, true, "", "" },
        { "version 3 stream off", bytes ({ 3, 0, 0, 0, 0, 'a', 0, 'n', 0 }), 3, false, "a", "n" },
        { "version 3, code unterminated", bytes ({ 3, 0, 0, 0, 0, 'a', 'b' }), 3, false, "ab", "" },
        { "version 3, name unterminated", bytes ({ 3, 0, 0, 0, 2, 0, 'n', 'm' }), 3, true, "", "nm" },
        { "version 4 with trailing bytes", bytes ({ 4, 0, 0, 0, 1, 0, 'n', 0, 'z', 'z' }), 4, true, "", "n" },
        { "huge version", bytes ({ 0xff, 0xff, 0xff, 0x7f, 1, 'c', 0, 'n', 0 }), 0x7fffffff, true, "c", "n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = SenderState::read (c.block.data(), c.block.size());
        EXPECT_EQ (read.version, c.version);
        EXPECT_EQ (read.streamOn, c.streamOn);
        EXPECT_EQ (read.liveCode, std::string (c.code));
        EXPECT_EQ (read.senderName, std::string (c.senderName));
    }
    // A null pointer reads as an empty block even when the size claims 100 bytes.
    EXPECT_EQ (SenderState::read (nullptr, 100).version, 0);
}

TEST (SenderState, OverlongTextsAreCutAndTheNextFieldStillFound)
{
    // A 5000-byte code is cut to maxTextBytes, but read still skips to its zero, so the name after
    // it is found.
    std::vector<uint8_t> block = bytes ({ 3, 0, 0, 0, 1 });
    block.insert (block.end(), 5000, 'c');
    block.push_back (0);
    block.push_back ('n');
    block.push_back (0);
    const auto read = SenderState::read (block.data(), block.size());
    EXPECT_EQ (read.liveCode.size(), SenderState::maxTextBytes);
    EXPECT_EQ (read.senderName, "n");
}

TEST (SenderState, ZeroBytesInsideATextNeverShiftTheFields)
{
    SenderState state;
    // write drops the embedded zero, so the terminator still marks the end of the code and the
    // name is not shifted.
    state.liveCode = std::string ("ab\0cd", 5);
    state.senderName = "name";
    const auto block = state.write();
    const auto read = SenderState::read (block.data(), block.size());
    EXPECT_EQ (read.liveCode, "abcd");
    EXPECT_EQ (read.senderName, "name");
}
} // namespace kestrelix
