/*
 * Parses a RIFF WAVE buffer chunk by chunk, recording the format fields, the chunk ids in order
 * and, for 24-bit data, each sample as a sign-extended integer. expected24 gives the integer that
 * a float sample must turn into, so a written file can be compared with its input.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrelix::test
{
// A WAV file taken apart byte by byte, independently of JUCE's reader.
struct WavBytes
{
    // Becomes true only once a 24-bit data chunk was read; a bad header or a chunk running past
    // the end leaves it false.
    bool ok = false;
    int formatTag = 0;    // 1 PCM, 0xfffe extensible
    int subFormatTag = 0; // extensible only: 1 for integer PCM
    int channels = 0;
    int bits = 0;
    uint32_t sampleRate = 0;
    std::vector<std::string> chunks;
    std::vector<int32_t> samples; // interleaved, sign-extended 24-bit

    static WavBytes parse (const juce::MemoryBlock& file)
    {
        WavBytes wav;
        const auto* b = static_cast<const uint8_t*> (file.getData());
        const size_t n = file.getSize();
        // Little-endian 16- and 32-bit readers at a byte offset into the buffer.
        const auto u16 = [b] (size_t i)
        { return (int) (b[i] | (b[i + 1] << 8)); };
        const auto u32 = [b] (size_t i)
        { return (uint32_t) b[i] | ((uint32_t) b[i + 1] << 8) | ((uint32_t) b[i + 2] << 16) | ((uint32_t) b[i + 3] << 24); };

        if (n < 12 || std::string ((const char*) b, 4) != "RIFF" || std::string ((const char*) b + 8, 4) != "WAVE")
            return wav;

        bool haveData = false;
        // Each chunk is a four-byte id, a 32-bit size and a body. A size that runs past the end
        // stops the parse with ok still false.
        for (size_t at = 12; at + 8 <= n;)
        {
            const std::string id ((const char*) b + at, 4);
            const size_t size = u32 (at + 4);
            if (at + 8 + size > n)
                return wav;
            wav.chunks.push_back (id);
            const size_t body = at + 8;

            if (id == "fmt ")
            {
                wav.formatTag = u16 (body);
                wav.channels = u16 (body + 2);
                wav.sampleRate = u32 (body + 4);
                wav.bits = u16 (body + 14);
                // The extensible sub-format's first two bytes sit 24 bytes into a fmt body of at
                // least 40 bytes.
                if (wav.formatTag == 0xfffe && size >= 40)
                    wav.subFormatTag = u16 (body + 24);
            }
            else if (id == "data" && wav.bits == 24)
            {
                // Reads three bytes per sample, low byte first; a trailing partial sample is
                // dropped.
                for (size_t i = 0; i + 3 <= size; i += 3)
                {
                    int32_t v = (int32_t) (b[body + i] | (b[body + i + 1] << 8) | (b[body + i + 2] << 16));
                    // Bit 23 is the sign, so bytes 00 00 80 read as 0x800000 and become -8388608.
                    if (v & 0x800000)
                        v -= 0x1000000;
                    wav.samples.push_back (v);
                }
                haveData = true;
            }
            // A body of odd size is followed by one pad byte, which is skipped.
            at = body + size + (size & 1);
        }
        wav.ok = haveData;
        return wav;
    }

    // What a float sample must become: clipped to -1..1 (NaN as silence),
    // scaled to 32 bits and cut to its top 24.
    static int32_t expected24 (float x)
    {
        if (std::isnan (x))
            return 0;
        if (x >= 1.0f)
            return 0x7fffff;
        if (x <= -1.0f)
            return -0x800000;
        // Scales by 2^31-1, rounds to nearest and keeps the top 24 bits with an arithmetic shift.
        // For example, 0.5 gives 1073741823.5, which rounds to 1073741824 and shifts to 4194304.
        const auto scaled = (int64_t) std::llrint (2147483647.0 * (double) x);
        return (int32_t) (scaled >> 8);
    }
};
} // namespace kestrelix::test
