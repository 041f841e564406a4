/*
 * Tests the avatar picture path. AvatarCache::decode turns a base64 data URL into a picture and
 * gives no picture for over-long text, malformed URLs, undecodable bytes or sides over the limit.
 * AvatarCache::imageFor decodes only when the text differs from the last one it saw.
 * declaredPixelSize reads the size a PNG, JPEG or GIF header claims. The helpers make pictures
 * with JUCE encoders or build them by hand, including GIFs byte by byte and a PNG whose header
 * states a false size with a valid checksum.
 */
#include "common/ui/Avatar.h"
#include "common/ui/ImageHeader.h"
#include "common/ui/PictureDecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelix::ui
{
namespace
{
    using Bytes = std::vector<uint8_t>;

    // The EXPECT inside the helper records a failed write, but the bytes are still returned.
    Bytes encode (juce::ImageFileFormat& format, const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (format.writeImageToStream (image, out));
        const auto* data = static_cast<const uint8_t*> (out.getData());
        return { data, data + out.getDataSize() };
    }

    juce::Image solid (int width, int height, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        image.clear (image.getBounds(), colour);
        return image;
    }

    // Noise compresses badly, so the file (and its Base64) grows with the area.
    juce::Image noise (int side)
    {
        juce::Image image (juce::Image::RGB, side, side, false);
        // The fixed seed keeps the noise, and so the file sizes, the same on every run. OR-ing in
        // the top byte makes every pixel opaque.
        juce::Random random (42);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint32> (random.nextInt()) | 0xff000000u));
        return image;
    }

    Bytes png (const juce::Image& image)
    {
        juce::PNGImageFormat format;
        return encode (format, image);
    }

    Bytes jpeg (const juce::Image& image)
    {
        juce::JPEGImageFormat format;
        return encode (format, image);
    }

    // A 1 x 1 GIF: header, logical screen with a two-colour table, a graphic
    // control extension, the image descriptor, the image data and the trailer.
    // Its one pixel is colour 1 (blue); with transparentIndex 1 it is clear.
    Bytes gif (int width = 1, int height = 1, int transparentIndex = -1)
    {
        // The flag byte is 1 only when a transparent index is given, and the index byte is clamped
        // to at least 0.
        const uint8_t controlFlags = transparentIndex >= 0 ? 1 : 0;
        const auto transparent = uint8_t (juce::jmax (0, transparentIndex));
        // width and height go only into the image descriptor as little-endian 16-bit values; the
        // logical screen stays 1 × 1.
        Bytes bytes = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                        0xff, 0, 0, 0, 0, 0xff,
                        0x21, 0xf9, 4, controlFlags, 0, 0, transparent, 0,
                        0x2c, 0, 0, 0, 0, uint8_t (width), uint8_t (width >> 8), uint8_t (height), uint8_t (height >> 8), 0,
                        2, 2, 0x4c, 0x01, 0,
                        0x3b };
        return bytes;
    }

    // A 1 x 4 interlaced GIF whose rows are red, blue, green and white. The
    // file holds them in pass order (rows 0, 2, 1, 3); every colour index is a
    // literal 3-bit code after a clear code, so no LZW table is needed.
    Bytes interlacedGif()
    {
        Bytes bytes = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 4, 0, 0x81, 0, 0,
                        0xff, 0, 0, 0, 0, 0xff, 0, 0xff, 0, 0xff, 0xff, 0xff,
                        0x2c, 0, 0, 0, 0, 1, 0, 4, 0, 0x40, 2 };
        const int codes[] = { 4, 0, 4, 2, 4, 1, 4, 3, 5 };
        Bytes packed;
        uint32_t bits = 0;
        int used = 0;
        for (const int code : codes)
        {
            // Codes are packed least significant bit first, 3 bits each. For example, 4 then 0
            // gives bits 4 with 6 used. The third code, 4, lands at bit 6, making 9 used, so the
            // low byte is emitted and 1 bit stays.
            bits |= uint32_t (code) << used;
            used += 3;
            for (; used >= 8; used -= 8, bits >>= 8)
                packed.push_back (uint8_t (bits));
        }
        // A partly filled last byte still holds code bits and must be written.
        if (used > 0)
            packed.push_back (uint8_t (bits));
        // The packed codes form one data sub-block led by its length, followed by a zero block
        // terminator and the trailer.
        bytes.push_back (uint8_t (packed.size()));
        bytes.insert (bytes.end(), packed.begin(), packed.end());
        bytes.push_back (0);
        bytes.push_back (0x3b);
        return bytes;
    }

    uint32_t crc32 (const uint8_t* data, size_t size)
    {
        // The bitwise CRC-32 that PNG chunks use: reflected polynomial, register started at all
        // ones and inverted at the end.
        uint32_t crc = 0xffffffffu;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    // A small PNG whose header claims another size (its chunk checksum fixed so
    // decoders take the header at its word).
    Bytes pngClaiming (uint32_t width, uint32_t height)
    {
        auto bytes = png (solid (2, 2, juce::Colours::red));
        const uint8_t size[8] = { uint8_t (width >> 24), uint8_t (width >> 16), uint8_t (width >> 8), uint8_t (width),
                                  uint8_t (height >> 24), uint8_t (height >> 16), uint8_t (height >> 8), uint8_t (height) };
        // After the 8-byte signature and the IHDR chunk's 4-byte length and 4-byte type, bytes 16
        // to 23 hold width and height, big-endian.
        std::copy (size, size + 8, bytes.begin() + 16);
        // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
        // stored big-endian at offset 29.
        const auto crc = crc32 (bytes.data() + 12, 17);
        const uint8_t crcBytes[4] = { uint8_t (crc >> 24), uint8_t (crc >> 16), uint8_t (crc >> 8), uint8_t (crc) };
        std::copy (crcBytes, crcBytes + 4, bytes.begin() + 29);
        return bytes;
    }

    juce::String dataUrl (const Bytes& bytes, const char* mediaType = "image/png")
    {
        return juce::String ("data:") + mediaType + ";base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
    }

    TEST (AvatarDecode, ReadablePicturesWithinTheLimits)
    {
        struct Case
        {
            const char* name;
            juce::String text;
            int width, height;
        };
        const Case cases[] = {
            { "png", dataUrl (png (solid (40, 30, juce::Colours::orange))), 40, 30 },
            { "png at the size limit", dataUrl (png (solid (1024, 1024, juce::Colours::teal))), 1024, 1024 },
            { "jpeg", dataUrl (jpeg (solid (64, 48, juce::Colours::blue)), "image/jpeg"), 64, 48 },
            { "gif", dataUrl (gif(), "image/gif"), 1, 1 },
            { "media type not examined", dataUrl (png (solid (8, 8, juce::Colours::red)), "text/plain"), 8, 8 },
            { "noise under the text limit", dataUrl (png (noise (200))), 200, 200 },
        };
        for (const auto& c : cases)
        {
            // Each case fits the text limit, so a failure here points at decoding, not length.
            ASSERT_LE (c.text.getNumBytesAsUTF8(), size_t (AvatarCache::maxTextLength)) << c.name;
            const auto picture = AvatarCache::decode (c.text);
            ASSERT_TRUE (picture.isValid()) << c.name;
            EXPECT_EQ (picture.getWidth(), c.width) << c.name;
            EXPECT_EQ (picture.getHeight(), c.height) << c.name;
        }
        // The pixels, not only the size.
        EXPECT_EQ (AvatarCache::decode (cases[0].text).getPixelAt (20, 15).getARGB(), juce::Colours::orange.getARGB());
        const auto blueJpeg = AvatarCache::decode (cases[2].text).getPixelAt (30, 20);
        EXPECT_GT (blueJpeg.getBlue(), 240);
        EXPECT_LT (blueJpeg.getRed(), 16);
        EXPECT_EQ (AvatarCache::decode (cases[3].text).getPixelAt (0, 0).getARGB(), 0xff0000ffu);
        // With transparent index 1 the single pixel, colour 1, must come out fully clear.
        EXPECT_EQ (AvatarCache::decode (dataUrl (gif (1, 1, 1))).getPixelAt (0, 0).getAlpha(), 0);
        const auto interlaced = AvatarCache::decode (dataUrl (interlacedGif()));
        ASSERT_EQ (interlaced.getBounds(), juce::Rectangle<int> (0, 0, 1, 4));
        // Expected in display order, so the decoder must put the rows of each interlace pass back
        // in place.
        const juce::uint32 rows[] = { 0xffff0000u, 0xff0000ffu, 0xff00ff00u, 0xffffffffu };
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ (interlaced.getPixelAt (0, y).getARGB(), rows[y]) << "row " << y;
        juce::Image translucent (juce::Image::ARGB, 4, 4, true);
        translucent.setPixelAt (1, 1, juce::Colour (0x80ff0000u));
        const auto readBack = AvatarCache::decode (dataUrl (png (translucent))).getPixelAt (1, 1);
        // A 0x80 alpha may shift by one step in the round trip through PNG.
        EXPECT_NEAR (readBack.getAlpha(), 0x80, 1);
        EXPECT_GT (readBack.getRed(), 250);
    }

    TEST (AvatarDecode, AnythingElseGivesNoPicture)
    {
        const auto goodPng = png (solid (16, 16, juce::Colours::green));
        const auto goodBase64 = juce::Base64::toBase64 (goodPng.data(), goodPng.size());
        const auto tooLong = dataUrl (png (noise (400)));
        ASSERT_GT (tooLong.getNumBytesAsUTF8(), size_t (AvatarCache::maxTextLength));
        const auto largeNoise = png (noise (400));
        // The same 400 × 400 noise decodes when passed to decodePicture directly, so refusing
        // tooLong comes from the text limit alone.
        ASSERT_TRUE (decodePicture (largeNoise.data(), largeNoise.size(), AvatarCache::maxSide).isValid());

        struct Case
        {
            const char* name;
            juce::String text;
        };
        // Covers length, data-URL form, base64, image content and size. The upper-case scheme is
        // refused, so the "data:" prefix is matched case-sensitively.
        const Case cases[] = {
            { "empty", {} },
            { "text over the limit", tooLong },
            { "wider than the limit", dataUrl (png (solid (1025, 1, juce::Colours::red))) },
            { "taller than the limit", dataUrl (png (solid (1, 1025, juce::Colours::red))) },
            { "jpeg wider than the limit", dataUrl (jpeg (solid (1025, 8, juce::Colours::red)), "image/jpeg") },
            { "gif wider than the limit", dataUrl (gif (1025, 1), "image/gif") },
            { "header claims a huge picture", dataUrl (pngClaiming (4096, 4096)) },
            { "header claims no pixels", dataUrl (pngClaiming (0, 2)) },
            { "not a data url", "https://avatars.example/u/1.png" },
            { "no comma", "data:image/png;base64" + goodBase64 },
            { "comma first", "," + goodBase64 },
            { "bad base64", "data:image/png;base64,@@@@" + goodBase64 },
            { "base64 cut short", "data:image/png;base64," + goodBase64.dropLastCharacters (3) },
            { "not an image", dataUrl ({ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }) },
            { "truncated png", dataUrl (Bytes (goodPng.begin(), goodPng.begin() + 40)) },
            { "upper-case scheme", "DATA:image/png;base64," + goodBase64 },
        };
        for (const auto& c : cases)
            EXPECT_FALSE (AvatarCache::decode (c.text).isValid()) << c.name;
    }

    // Damaged pictures from the network fail cleanly: seeded mutations of each
    // format either decode within the limits or give no picture, never a crash.
    TEST (AvatarDecode, DamagedPicturesNeverCrash)
    {
        // A gradient gives the JPEG varied content instead of one flat block.
        juce::Image gradient (juce::Image::RGB, 48, 32, false);
        {
            juce::Graphics g (gradient);
            g.setGradientFill (juce::ColourGradient (juce::Colours::red, 0, 0, juce::Colours::blue, 48, 32, false));
            g.fillAll();
        }
        const Bytes originals[] = { png (gradient), jpeg (gradient), gif() };
        juce::Random random (7);
        int decoded = 0;
        for (const auto& original : originals)
            for (int round = 0; round < 1500; ++round)
            {
                auto bytes = original;
                // Overwrites 1 to 6 bytes at indices 2 and above, leaving the first two bytes.
                // Half the time the data is also cut to between 4 and size - 1 bytes.
                for (int flips = 1 + random.nextInt (6); flips > 0; --flips)
                    bytes[size_t (2 + random.nextInt (int (bytes.size()) - 2))] = uint8_t (random.nextInt (256));
                if (random.nextBool())
                    bytes.resize (size_t (4 + random.nextInt (int (bytes.size()) - 4)));
                // With a side limit of 64, any picture that does decode must fit within it.
                const auto picture = decodePicture (bytes.data(), bytes.size(), 64);
                if (picture.isValid())
                {
                    ++decoded;
                    EXPECT_LE (picture.getWidth(), 64);
                    EXPECT_LE (picture.getHeight(), 64);
                }
            }
        // Shows the mutations do not always destroy the file, so the size checks above actually
        // ran.
        EXPECT_GT (decoded, 0) << "some mutations leave a readable picture";
    }

    TEST (AvatarCache, DecodesEachTextOnce)
    {
        AvatarCache cache;
        // An empty text on a fresh cache triggers no decode.
        EXPECT_FALSE (cache.imageFor ({}).isValid());
        EXPECT_EQ (cache.decodeCount(), 0);

        const juce::String broken = "data:image/png;base64,!!!!";
        for (int paint = 0; paint < 3; ++paint)
            EXPECT_FALSE (cache.imageFor (broken).isValid());
        // The failed text is remembered, so repeated paints do not decode it again.
        EXPECT_EQ (cache.decodeCount(), 1) << "a failed text is not tried again";

        const auto good = dataUrl (png (solid (20, 20, juce::Colours::purple)));
        const auto first = cache.imageFor (good);
        ASSERT_TRUE (first.isValid());
        // Returns the same Image as before.
        EXPECT_EQ (cache.imageFor (good), first) << "the same picture, not a new decode";
        EXPECT_EQ (cache.decodeCount(), 2);

        // The cache holds only the last text. Switching to empty counts as a decode, and switching
        // back decodes the good text again, giving 4.
        EXPECT_FALSE (cache.imageFor ({}).isValid()) << "signing out clears the picture";
        EXPECT_EQ (cache.decodeCount(), 3);
        EXPECT_TRUE (cache.imageFor (good).isValid());
        EXPECT_EQ (cache.decodeCount(), 4);
    }

    TEST (ImageHeader, DeclaredSizeOfEachFormat)
    {
        // JPEG: an APP0 segment, then a progressive frame header.
        const Bytes progressiveJpeg = { 0xff, 0xd8, 0xff, 0xe0, 0, 4, 'J', 'F', 0xff, 0xff, 0xc2, 0, 11, 8,
                                        0x03, 0x00, 0x04, 0x00, 1, 1, 0x11, 0 };
        // A scan marker comes before any frame header, so no size is read.
        const Bytes scanBeforeFrame = { 0xff, 0xd8, 0xff, 0xda, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0 };
        const Bytes frameCutShort = { 0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0 };
        auto gifWithScreenLargerThanImage = gif (300, 200);
        gifWithScreenLargerThanImage[6] = 0xe8; // logical screen 1000 wide
        gifWithScreenLargerThanImage[7] = 0x03;
        const auto wholeGif = gif();
        // The first 30 bytes end inside the image descriptor, before its width, so no size is read
        // even though the screen size is present.
        const auto gifCut = Bytes (wholeGif.begin(), wholeGif.begin() + 30);

        struct Case
        {
            const char* name;
            Bytes bytes;
            int width, height; // 0, 0: nothing declared
        };
        const Case cases[] = {
            { "png", png (solid (33, 17, juce::Colours::red)), 33, 17 },
            { "png header cut short", Bytes (8, 0), 0, 0 },
            { "jpeg", jpeg (solid (70, 20, juce::Colours::red)), 70, 20 },
            { "progressive jpeg after APP0", progressiveJpeg, 1024, 768 },
            { "jpeg scan before any frame", scanBeforeFrame, 0, 0 },
            { "jpeg frame cut short", frameCutShort, 0, 0 },
            { "gif image, not screen", gifWithScreenLargerThanImage, 300, 200 },
            { "gif cut before its image", gifCut, 0, 0 },
            { "gif of no pixels", gif (0, 5), 0, 0 },
            { "bmp", { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, 0, 0 },
            { "nothing", {}, 0, 0 },
        };
        for (const auto& c : cases)
        {
            // An expected 0 × 0 means declaredPixelSize must return no value.
            const auto size = declaredPixelSize (c.bytes.data(), c.bytes.size());
            if (c.width == 0)
            {
                EXPECT_FALSE (size.has_value()) << c.name;
                continue;
            }
            ASSERT_TRUE (size.has_value()) << c.name;
            EXPECT_EQ (size->width, c.width) << c.name;
            EXPECT_EQ (size->height, c.height) << c.name;
        }
        // A null pointer gives no size whatever length is claimed.
        EXPECT_FALSE (declaredPixelSize (nullptr, 100).has_value());
    }
} // namespace
} // namespace kestrelix::ui
