#include "common/ui/ImageHeader.h"

#include <cstring>

namespace kestrelix::ui
{
namespace
{
    uint32_t bigEndian32 (const uint8_t* p)
    {
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    int bigEndian16 (const uint8_t* p) { return (p[0] << 8) | p[1]; }
    int littleEndian16 (const uint8_t* p) { return p[0] | (p[1] << 8); }

    std::optional<PixelSize> checked (uint32_t width, uint32_t height)
    {
        if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
            return std::nullopt;
        return PixelSize { int (width), int (height) };
    }

    std::optional<PixelSize> pngSize (const uint8_t* data, size_t size)
    {
        // Signature, then the IHDR chunk must come first: length, type, width, height.
        static constexpr uint8_t signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        if (size < 24 || std::memcmp (data, signature, sizeof (signature)) != 0 || std::memcmp (data + 12, "IHDR", 4) != 0)
            return std::nullopt;
        return checked (bigEndian32 (data + 16), bigEndian32 (data + 20));
    }

    bool isStartOfFrame (uint8_t marker)
    {
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
        return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    }

    std::optional<PixelSize> jpegSize (const uint8_t* data, size_t size)
    {
        if (size < 4 || data[0] != 0xff || data[1] != 0xd8)
            return std::nullopt;

        size_t at = 2;
        while (at + 4 <= size)
        {
            if (data[at] != 0xff)
                return std::nullopt;
            const auto marker = data[at + 1];
            if (marker == 0xff) // fill byte
            {
                ++at;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) // no length
            {
                at += 2;
                continue;
            }
            if (marker == 0xd9 || marker == 0xda) // end of image or scan before any frame
                return std::nullopt;

            const auto length = size_t (bigEndian16 (data + at + 2));
            if (length < 2)
                return std::nullopt;
            if (isStartOfFrame (marker))
            {
                // length, precision, height, width
                if (length < 7 || at + 9 > size)
                    return std::nullopt;
                return checked (uint32_t (bigEndian16 (data + at + 7)), uint32_t (bigEndian16 (data + at + 5)));
            }
            at += 2 + length;
        }
        return std::nullopt;
    }

    std::optional<PixelSize> gifSize (const uint8_t* data, size_t size)
    {
        if (size < 13 || (std::memcmp (data, "GIF87a", 6) != 0 && std::memcmp (data, "GIF89a", 6) != 0))
            return std::nullopt;

        // The decoder sizes its picture from the first image descriptor, not
        // from the logical screen.
        size_t at = 13;
        if ((data[10] & 0x80) != 0)
            at += 3u * (2u << (data[10] & 7));

        while (at < size)
        {
            const auto block = data[at];
            if (block == 0x2c) // image descriptor: left, top, width, height
            {
                if (at + 9 > size)
                    return std::nullopt;
                return checked (uint32_t (littleEndian16 (data + at + 5)), uint32_t (littleEndian16 (data + at + 7)));
            }
            if (block != 0x21 || at + 2 > size) // only extensions may come before it
                return std::nullopt;
            at += 2; // introducer and label, then sub-blocks up to an empty one
            while (at < size && data[at] != 0)
                at += 1u + data[at];
            ++at;
        }
        return std::nullopt;
    }
} // namespace

std::optional<PixelSize> declaredPixelSize (const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    if (auto png = pngSize (data, size))
        return png;
    if (auto jpeg = jpegSize (data, size))
        return jpeg;
    return gifSize (data, size);
}
} // namespace kestrelix::ui
