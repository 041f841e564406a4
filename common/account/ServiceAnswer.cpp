/*
 * Parses the service's JSON answers and pulls typed, bounded values out of them. parse first runs
 * scanShape over the raw text and refuses bracket nesting deeper than maxDepth or digit runs
 * longer than maxNumberDigits. It then hands the text to JUCE's parser and keeps the result only
 * when it is an object. The accessors text, exactText and wholeNumber each read one member and
 * return a fixed empty or fallback value for any wrong type. avatar checks a data URL's header,
 * decodes its base64 and asks imageSize for the picture's pixel size before returning the URL
 * unchanged.
 */
#include "ServiceAnswer.h"

#include <cmath>
#include <cstring>

namespace kestrelix
{
namespace
{
    // Reads width and height from a PNG or JPEG header only, without decoding the picture; false
    // when the bytes match neither or end too early, and width and height are written only when it
    // returns true.
    bool imageSize (const juce::MemoryBlock& data, int& width, int& height)
    {
        const auto* b = static_cast<const juce::uint8*> (data.getData());
        const size_t n = data.getSize();
        const auto be16 = [b] (size_t i)
        { return (int) ((b[i] << 8) | b[i + 1]); };
        const auto be32 = [b] (size_t i)
        { return (juce::int64) (((juce::uint32) b[i] << 24) | ((juce::uint32) b[i + 1] << 16) | ((juce::uint32) b[i + 2] << 8) | b[i + 3]); };

        static const juce::uint8 png[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        if (n >= 24 && std::memcmp (b, png, 8) == 0 && std::memcmp (b + 12, "IHDR", 4) == 0)
        {
            // Both sides are 32-bit big-endian fields right after the chunk type; bytes 00 00 01
            // 00 at offset 16 give a width of 256.
            const auto w = be32 (16), h = be32 (20);
            // Larger sides are refused so the casts to int below cannot overflow.
            if (w > 0x7fff || h > 0x7fff)
                return false;
            width = (int) w;
            height = (int) h;
            return true;
        }

        if (n >= 4 && b[0] == 0xff && b[1] == 0xd8)
        {
            // Walks the segment list: each segment is 0xff, a marker byte, then a two-byte length
            // that counts itself but not the marker.
            size_t i = 2;
            while (i + 4 <= n)
            {
                if (b[i] != 0xff)
                    return false;
                const auto marker = b[i + 1];
                if (marker == 0xff)
                {
                    // Extra 0xff bytes before a marker are skipped one at a time.
                    ++i;
                    continue;
                }
                const auto length = (size_t) be16 (i + 2);
                if (length < 2)
                    return false;

                const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf
                                          && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
                if (startOfFrame)
                {
                    // Height sits at i+5 and width at i+7, so bytes up to i+8 must exist.
                    if (i + 9 > n)
                        return false;
                    height = be16 (i + 5);
                    width = be16 (i + 7);
                    return true;
                }
                // A segment at i = 2 with length 16 moves i to 20; a length running past the data
                // ends the loop, and the function returns false.
                i += 2 + length;
            }
        }
        return false;
    }
} // namespace

ServiceAnswer::Shape ServiceAnswer::scanShape (const std::string& body)
{
    // One pass over the text outside strings: how deep the brackets nest, and
    // the longest run of digits. JUCE's parser recurses per level and adds up
    // the digits before any '.' or 'e' in a 64-bit integer without an overflow
    // check, so both are checked before it sees the text.
    Shape shape;
    // depth never goes below zero, because a closer with nothing open is ignored; "[1,[2]]" gives
    // deepest 2.
    int depth = 0, digitRun = 0;
    bool inString = false, escaped = false;

    for (char c : body)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            // Digits inside strings are never counted; the opening quote already reset the run to
            // zero.
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            shape.deepest = std::max (shape.deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;

        // Any non-digit ends the run, so "123.4567" counts a run of 3 and then a run of 4.
        digitRun = (c >= '0' && c <= '9') ? digitRun + 1 : 0;
        shape.longestDigitRun = std::max (shape.longestDigitRun, digitRun);
    }
    return shape;
}

int ServiceAnswer::nestingDepth (const std::string& body)
{
    return scanShape (body).deepest;
}

juce::var ServiceAnswer::parse (const std::string& body)
{
    // Every refusal returns a fresh empty object, so callers can read members from the result
    // without a null check.
    auto emptyObject = juce::var (new juce::DynamicObject());

    if (body.empty())
        return emptyObject;

    const auto shape = scanShape (body);
    if (shape.deepest > maxDepth || shape.longestDigitRun > maxNumberDigits)
        return emptyObject;

    juce::var parsed;
    // A valid answer whose top level is an array, string or number is refused as well.
    if (juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()), parsed).failed()
        || parsed.getDynamicObject() == nullptr)
        return emptyObject;

    return parsed;
}

juce::String ServiceAnswer::cleanText (const juce::String& text, int maxChars)
{
    juce::String out;
    int count = 0;

    // count includes only kept characters, so maxChars bounds the output; zero or less gives an
    // empty string. With maxChars 2, "a\nbc" gives "ab".
    for (auto p = text.getCharPointer(); ! p.isEmpty() && count < maxChars;)
    {
        const auto c = p.getAndAdvance();
        // Drops C0 controls, DEL, C1 controls and the Unicode line and paragraph separators.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            continue;
        out += juce::String::charToString (c);
        ++count;
    }
    return out;
}

juce::String ServiceAnswer::exactText (const juce::var& object, const char* key, int maxChars)
{
    const auto& value = object.getProperty (key, {});
    if (! value.isString())
        return {};
    auto text = value.toString();
    // Too long means empty, never cut short.
    return text.length() <= maxChars ? text : juce::String();
}

juce::String ServiceAnswer::text (const juce::var& object, const char* key, int maxChars)
{
    const auto& value = object.getProperty (key, {});
    // A number or other non-string member gives an empty string, not its text form.
    return value.isString() ? cleanText (value.toString(), maxChars) : juce::String();
}

juce::int64 ServiceAnswer::wholeNumber (const juce::var& object, const char* key,
                                        juce::int64 fallback, juce::int64 minimum, juce::int64 maximum)
{
    const auto& value = object.getProperty (key, {});

    if (value.isInt() || value.isInt64())
        return juce::jlimit (minimum, maximum, (juce::int64) value);

    if (! value.isDouble())
        return fallback;

    const double number = (double) value;
    if (! std::isfinite (number))
        return fallback;

    // Fractions go toward zero: 3.9 gives 3 and -2.5 gives -2. The clamp is done in double before
    // the cast, because converting a double outside int64's range is undefined; 1e30 with maximum
    // 100 gives 100.
    const double whole = std::trunc (number);
    if (whole <= (double) minimum)
        return minimum;
    if (whole >= (double) maximum)
        return maximum;
    return (juce::int64) whole;
}

juce::String ServiceAnswer::avatar (const juce::var& object)
{
    const auto& value = object.getProperty ("avatar", {});
    if (! value.isString())
        return {};

    const auto url = value.toString();
    if (url.length() > maxAvatarChars)
        return {};

    // header is the text before the first comma; only the PNG and JPEG base64 forms pass.
    const auto comma = url.indexOfChar (',');
    const auto header = url.substring (0, comma);
    if (comma < 0 || (header != "data:image/png;base64" && header != "data:image/jpeg;base64"))
        return {};

    // The image header sits in the first few hundred bytes of a PNG; a JPEG's
    // frame header may come after its metadata, so the whole (capped) text is decoded.
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, url.substring (comma + 1)))
        return {};

    int width = 0, height = 0;
    if (! imageSize (decoded.getMemoryBlock(), width, height))
        return {};

    if (width < 1 || height < 1 || width > maxAvatarSide || height > maxAvatarSide)
        return {};

    // The URL is returned exactly as sent, never re-encoded from the decoded bytes.
    return url;
}
} // namespace kestrelix
