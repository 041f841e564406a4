/*
 * Checks how ServiceAnswer reads service replies. Anything but a shallow JSON object comes back as
 * an object with no properties, numbers are read as whole values clamped into a range with a
 * fallback, texts are cut to a length and stripped of control characters, and avatars pass only as
 * PNG data URLs whose header dimensions lie in bounds. pngDataUrl builds such URLs from a bare
 * header, so size limits can be exercised without real images.
 */
#include "common/account/ServiceAnswer.h"

#include <gtest/gtest.h>

#include <limits>

using kestrelix::ServiceAnswer;

TEST (ServiceAnswer, ParsesOnlyShallowObjects)
{
    EXPECT_EQ (ServiceAnswer::parse (R"({"a":"b"})").getProperty ("a", {}).toString(), "b");

    // Each input, including a truncated object, yields an empty object rather than a void var.
    for (const char* notAnObject : { "", "nope", "[1,2]", "\"text\"", "42", "{\"a\":", "<html>" })
    {
        const auto v = ServiceAnswer::parse (notAnObject);
        EXPECT_TRUE (v.isObject()) << notAnObject;
        EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 0) << notAnObject;
    }

    // Deep nesting would overflow the recursive parser's stack.
    const std::string deep = "{\"a\":" + std::string (200000, '[') + std::string (200000, ']') + "}";
    // 200000 brackets inside the outer brace give a depth of 200001.
    EXPECT_EQ (ServiceAnswer::nestingDepth (deep), 200001);
    EXPECT_EQ (ServiceAnswer::parse (deep).getDynamicObject()->getProperties().size(), 0);

    // Brackets inside strings do not count.
    EXPECT_EQ (ServiceAnswer::nestingDepth (R"({"a":"[[[[\"{{{{"})"), 1);
}

TEST (ServiceAnswer, NumbersAreWholeFiniteAndClamped)
{
    struct Case
    {
        const char* json;
        juce::int64 expected;
    };
    // The upper bound, 2 to the 40th.
    const juce::int64 big = (juce::int64) 1 << 40;
    // Fractions are cut (1048576.9 gives 1048576), negatives rise to the minimum 0 and large
    // values fall to big. Non-numbers and a missing key give the fallback -1, and a long digit run
    // inside another field's string does not trigger the refusal.
    const Case cases[] = {
        { R"({"n":1048576.9})", 1048576 },
        { R"({"n":-5})", 0 },
        { R"({"n":1e300})", big },
        { R"({"n":999999999999999999})", big },
        // More digits than a 64-bit integer holds: the whole answer is refused
        // before JUCE's parser would overflow on it.
        { R"({"n":99999999999999999999})", -1 },
        { R"({"n":12345678901234567890123.5})", -1 },
        { R"({"s":"99999999999999999999999","n":5})", 5 },
        { R"({"n":"123"})", -1 },
        { R"({"n":true})", -1 },
        { R"({"n":null})", -1 },
        { R"({"n":{}})", -1 },
        { R"({})", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ServiceAnswer::wholeNumber (ServiceAnswer::parse (c.json), "n", -1, 0, big), c.expected) << c.json;
}

TEST (ServiceAnswer, TextsAreCappedAndClean)
{
    const auto v = ServiceAnswer::parse (R"({"m":"line\none\u0007\u001b[31m red","n":5})");
    // The newline, the bell and the escape character are dropped; the printable "[31m" after the
    // escape stays.
    EXPECT_EQ (ServiceAnswer::text (v, "m", 100), "lineone[31m red");
    EXPECT_EQ (ServiceAnswer::text (v, "m", 4), "line");
    // A field that is not a string reads as empty.
    EXPECT_EQ (ServiceAnswer::text (v, "n", 100), "");
    EXPECT_EQ (ServiceAnswer::text (v, "missing", 100), "");
}

namespace
{
// Writes the signature and a 13-byte IHDR header with the given width and height, and nothing
// after it.
juce::String pngDataUrl (juce::uint32 width, juce::uint32 height)
{
    juce::MemoryOutputStream png;
    const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    png.write (signature, sizeof (signature));
    png.writeIntBigEndian (13);
    png.write ("IHDR", 4);
    png.writeIntBigEndian ((int) width);
    png.writeIntBigEndian ((int) height);
    png.writeByte (8);
    png.writeByte (6);
    png.writeByte (0);
    png.writeByte (0);
    png.writeByte (0);
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

juce::var withAvatar (const juce::String& avatar)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("avatar", avatar);
    return juce::var (object);
}
} // namespace

TEST (ServiceAnswer, AvatarsAreCheckedBeforeAnyoneDecodesThem)
{
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (64, 64))), pngDataUrl (64, 64));
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (1024, 1))), pngDataUrl (1024, 1));
    // 1024 wide passes and 1025 fails, as do a huge size and a zero side.
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (1025, 10))), "");
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (60000, 60000))), "");
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (0, 10))), "");
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar ("https://example.com/me.png")), "");
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar ("data:image/svg+xml;base64,PHN2Zz4=")), "");
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar ("data:image/png;base64,!!!")), "");
    // A valid header followed by padding beyond maxAvatarChars is refused on length alone.
    EXPECT_EQ (ServiceAnswer::avatar (withAvatar (pngDataUrl (8, 8) + juce::String::repeatedString ("A", ServiceAnswer::maxAvatarChars))), "");
}
