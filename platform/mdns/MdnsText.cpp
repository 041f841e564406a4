/*
 * Cleans UTF-8 text to fit byte and character limits. `utf8Sequence` validates one sequence,
 * rejecting truncated, overlong and surrogate forms and code points above U+10FFFF. `cleaned`
 * walks the input, skips invalid bytes one at a time, optionally drops control characters, and
 * stops before a character would exceed either limit. The two public functions only choose the
 * limits and whether controls are dropped.
 */
#include "platform/mdns/MdnsText.h"

#include <cstdint>

namespace kestrelix
{
namespace
{
    // Length of the well-formed UTF-8 sequence at `i` and its code point, or 0.
    size_t utf8Sequence (const std::string& s, size_t i, uint32_t& codePoint)
    {
        const auto byte = [&] (size_t k)
        { return static_cast<uint8_t> (s[k]); };
        const auto lead = byte (i);
        size_t length = 0;
        uint32_t minimum = 0;

        if (lead < 0x80)
        {
            codePoint = lead;
            return 1;
        }

        // Lead bytes of the forms 110xxxxx, 1110xxxx and 11110xxx start 2-, 3- and 4-byte
        // sequences. A stray continuation byte or any other byte yields 0.
        if ((lead & 0xe0) == 0xc0)
        {
            length = 2;
            codePoint = lead & 0x1fu;
            minimum = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            length = 3;
            codePoint = lead & 0x0fu;
            minimum = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        }
        else
            return 0;

        // A sequence cut off at the end of the string is invalid.
        if (i + length > s.size())
            return 0;

        for (size_t k = 1; k < length; ++k)
        {
            if ((byte (i + k) & 0xc0) != 0x80)
                return 0;

            // Each continuation byte adds 6 bits. For example, C3 A9 gives (0x03 << 6) | 0x29 =
            // 0xE9.
            codePoint = (codePoint << 6) | (byte (i + k) & 0x3fu);
        }

        // This rejects overlong forms (C0 80 decodes to 0, below 0x80), UTF-16 surrogates and
        // values past U+10FFFF.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return 0;

        return length;
    }

    bool isControl (uint32_t c) noexcept
    {
        // Covers C0 controls, DEL, C1 controls and the line and paragraph separators U+2028 and
        // U+2029.
        return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
    }

    std::string cleaned (const std::string& input, size_t maxBytes, size_t maxCharacters, bool dropControls)
    {
        std::string out;
        size_t characters = 0;

        for (size_t i = 0; i < input.size() && characters < maxCharacters;)
        {
            uint32_t codePoint = 0;
            const auto length = utf8Sequence (input, i, codePoint);

            if (length == 0)
            {
                // Skipping a single byte lets the scan resynchronise on the next valid lead byte.
                ++i;
                continue;
            }

            if (! (dropControls && isControl (codePoint)))
            {
                // Stopping here never splits a character. With 62 bytes kept, a 2-byte character
                // would make 64 bytes, so the output ends at 62.
                if (out.size() + length > maxBytes)
                    break;

                out.append (input, i, length);
                ++characters;
            }

            i += length;
        }

        return out;
    }
} // namespace

std::string mdnsInstanceLabel (const std::string& utf8Name)
{
    // Controls are kept here, and at most 40 characters fit in 63 bytes.
    return cleaned (utf8Name, 63, 40, false);
}

std::string mdnsCleanNetworkText (const std::string& bytes, size_t maxBytes)
{
    return cleaned (bytes, maxBytes, maxBytes, true);
}
} // namespace kestrelix
