#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace kestrelix::ui
{
// Decodes a PNG, JPEG or GIF (its first image) into a juce::Image, or gives
// a null image. Meant for bytes from the network: the declared size is
// checked against maxSide before any pixel memory is taken, and damaged data
// fails cleanly. JUCE 7's own decoders are not used for such bytes: a
// damaged PNG, JPEG or GIF makes them crash (the PNG error handler returns
// into a jump buffer that is gone; the JPEG and GIF readers go on past
// errors). Any thread.
juce::Image decodePicture (const uint8_t* data, size_t size, int maxSide);
} // namespace kestrelix::ui
