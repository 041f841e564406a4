#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrelix::ui
{
struct PixelSize
{
    int width = 0;
    int height = 0;
};

// The pixel size that the header of a PNG, JPEG or GIF (the formats JUCE's
// decoders read) declares for the picture those decoders would allocate,
// read without decoding anything. Nothing for another format, a truncated
// header or a zero size. Any thread.
std::optional<PixelSize> declaredPixelSize (const uint8_t* data, size_t size);
} // namespace kestrelix::ui
