/*
 * Turns PNG, JPEG or GIF bytes into a juce::Image, bounded by maxSide. decodePicture first reads
 * the header size through declaredPixelSize, then picks a decoder by the leading bytes. libpng's
 * simplified reader, libjpeg with a setjmp/longjmp error exit, or giflib reading memory through a
 * callback fills a straight RGBA buffer. fromRgba copies that buffer into the image, and any
 * failure yields a null image.
 */
#include "common/ui/PictureDecoder.h"

#include "common/ui/ImageHeader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace kestrelix::ui
{
namespace
{
    // Straight RGBA rows into a premultiplied ARGB image.
    juce::Image fromRgba (const std::vector<uint8_t>& rgba, int width, int height)
    {
        // The image is not cleared, since the loop below writes every pixel.
        juce::Image image (juce::Image::ARGB, width, height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            // The row offset is computed in size_t, so y * width * 4 is not formed in int.
            const auto* source = rgba.data() + size_t (y) * size_t (width) * 4u;
            for (int x = 0; x < width; ++x, source += 4)
                pixels.setPixelColour (x, y, juce::Colour (source[0], source[1], source[2], source[3]));
        }
        return image;
    }

    juce::Image decodePng (const uint8_t* data, size_t size)
    {
        // libpng's simplified reader keeps its own error recovery inside.
        png_image png {};
        // The simplified API needs the version set before the header is read.
        png.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory (&png, data, size) == 0)
            return {};
        // The format is set after the header and before PNG_IMAGE_SIZE, which depends on it: four
        // bytes per pixel here.
        png.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba (PNG_IMAGE_SIZE (png));
        // Row stride 0 means packed rows; there is no colour map buffer.
        if (png_image_finish_read (&png, nullptr, rgba.data(), 0, nullptr) == 0)
        {
            png_image_free (&png);
            return {};
        }
        return fromRgba (rgba, int (png.width), int (png.height));
    }

    // manager is the first member, so the err pointer libjpeg holds can be cast back to the whole
    // struct in jpegFailed.
    struct JpegErrors
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    // libjpeg's error_exit must not return, so it jumps back to the setjmp in decodeJpeg.
    void jpegFailed (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }
    // Warnings and trace messages are dropped rather than printed.
    void jpegQuiet (j_common_ptr, int) {}

    juce::Image decodeJpeg (const uint8_t* data, size_t size, int maxSide)
    {
        // Everything with a destructor exists before setjmp: a jump back from
        // inside libjpeg skips no C++ object.
        jpeg_decompress_struct info {};
        JpegErrors errors {};
        std::vector<uint8_t> rgba;
        std::vector<uint8_t> row;
        info.err = jpeg_std_error (&errors.manager);
        errors.manager.error_exit = jpegFailed;
        errors.manager.emit_message = jpegQuiet;

        // Nonzero only when jpegFailed jumps back; destroying releases libjpeg's memory for the
        // half-read picture.
        if (setjmp (errors.jump) != 0)
        {
            jpeg_destroy_decompress (&info);
            return {};
        }
        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, data, static_cast<unsigned long> (size));
        // libjpeg's own reading of the header is checked against maxSide again before anything is
        // allocated.
        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || info.image_width > JDIMENSION (maxSide)
            || info.image_height > JDIMENSION (maxSide))
        {
            jpeg_destroy_decompress (&info);
            return {};
        }
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress (&info);
        const auto width = size_t (info.output_width);
        // The buffer is sized from the output dimensions, known only after jpeg_start_decompress,
        // and zero-filled, so rows left unread after a short read stay fully transparent.
        rgba.resize (width * info.output_height * 4u);
        row.resize (width * 3u);
        while (info.output_scanline < info.output_height)
        {
            // The target row is found before the read, because jpeg_read_scanlines advances
            // output_scanline.
            auto* target = rgba.data() + size_t (info.output_scanline) * width * 4u;
            auto* line = row.data();
            if (jpeg_read_scanlines (&info, &line, 1) != 1)
                break;
            for (size_t x = 0; x < width; ++x)
            {
                // Each RGB triple is widened to RGBA with full alpha.
                std::memcpy (target + x * 4u, line + x * 3u, 3);
                target[x * 4u + 3] = 0xff;
            }
        }
        const auto height = int (info.output_height);
        jpeg_finish_decompress (&info);
        jpeg_destroy_decompress (&info);
        return fromRgba (rgba, int (width), height);
    }

    struct GifSource
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
    };

    // giflib's read callback hands out at most the bytes left and returns a short count at the
    // end; a negative request reads nothing.
    int gifRead (GifFileType* gif, GifByteType* target, int wanted)
    {
        auto& source = *static_cast<GifSource*> (gif->UserData);
        const auto count = std::min (size_t (juce::jmax (0, wanted)), source.size - source.at);
        std::memcpy (target, source.data + source.at, count);
        source.at += count;
        return int (count);
    }

    // Only the first image, read line by line: a later frame of any declared
    // size is never allocated.
    juce::Image decodeGif (const uint8_t* data, size_t size, int maxSide)
    {
        GifSource source { data, size };
        int error = 0;
        GifFileType* gif = DGifOpen (&source, gifRead, &error);
        if (gif == nullptr)
            return {};

        juce::Image image;
        // The transparent index comes from the latest graphics control extension before the image.
        int transparent = NO_TRANSPARENT_COLOR;
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        while (DGifGetRecordType (gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE)
        {
            if (record == EXTENSION_RECORD_TYPE)
            {
                int code = 0;
                GifByteType* block = nullptr;
                // block[0] holds the length of the extension data that follows it.
                if (DGifGetExtension (gif, &code, &block) != GIF_OK)
                    break;
                GraphicsControlBlock control {};
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr
                    && DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
                // The rest of the sub-blocks are drained, and an error ends the draining.
                while (block != nullptr)
                    if (DGifGetExtensionNext (gif, &block) != GIF_OK)
                        block = nullptr;
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc (gif) != GIF_OK)
                break;

            const auto& desc = gif->Image;
            // The image's local colour map is used when present, else the global one.
            const auto* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
            if (colours == nullptr || desc.Width <= 0 || desc.Height <= 0 || desc.Width > maxSide || desc.Height > maxSide)
                break;

            const auto width = size_t (desc.Width), height = size_t (desc.Height);
            std::vector<GifPixelType> indices (width * height);
            bool complete = true;
            // Interlaced images arrive in four passes of rows.
            static constexpr int firstRow[] = { 0, 4, 2, 1 }, rowStep[] = { 8, 8, 4, 2 };
            const int passes = desc.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes && complete; ++pass)
                for (size_t y = size_t (desc.Interlace ? firstRow[pass] : 0); y < height && complete;
                     y += size_t (desc.Interlace ? rowStep[pass] : 1))
                    complete = DGifGetLine (gif, indices.data() + y * width, int (width)) == GIF_OK;
            // A failed line read leaves image null.
            if (! complete)
                break;

            std::vector<uint8_t> rgba (width * height * 4u);
            for (size_t i = 0; i < indices.size(); ++i)
            {
                const int index = indices[i];
                // Transparent or out-of-range indices keep the zeroed RGBA.
                if (index == transparent || index >= colours->ColorCount)
                    continue; // stays clear
                const auto& c = colours->Colors[index];
                rgba[i * 4u] = c.Red;
                rgba[i * 4u + 1] = c.Green;
                rgba[i * 4u + 2] = c.Blue;
                rgba[i * 4u + 3] = 0xff;
            }
            image = fromRgba (rgba, int (width), int (height));
            // Stops after the first image, so image stays null if no image record is found.
            break;
        }
        DGifCloseFile (gif, &error);
        return image;
    }
} // namespace

juce::Image decodePicture (const uint8_t* data, size_t size, int maxSide)
{
    const auto declared = declaredPixelSize (data, size);
    if (! declared || declared->width > maxSide || declared->height > maxSide)
        return {};
    // When declaredPixelSize succeeds, size is at least 4 (PNG needs 24, JPEG 4, GIF 13), so
    // reading the first two bytes stays in range.
    if (size >= 8 && data[0] == 0x89 && data[1] == 'P')
        return decodePng (data, size);
    if (data[0] == 0xff && data[1] == 0xd8)
        return decodeJpeg (data, size, maxSide);
    // GIF is the only other format declaredPixelSize accepts.
    return decodeGif (data, size, maxSide);
}
} // namespace kestrelix::ui
