#include "common/ui/Fonts.h"

#include <BinaryData.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kestrelix::ui
{
namespace
{
    // JUCE 7 hands font bytes to FreeType and, when FreeType refuses them, goes
    // on to use the face it did not get (a null dereference). Opening the bytes
    // here first, as JUCE will, keeps a damaged face from taking the window down.
    bool fontEngineAccepts (const void* data, size_t size)
    {
        if (data == nullptr || size == 0)
            return false;

        FT_Library library = nullptr;
        if (FT_Init_FreeType (&library) != 0)
            return false;

        FT_Face face = nullptr;
        const auto opened = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data),
                                                static_cast<FT_Long> (size), 0, &face)
                            == 0;
        // JUCE selects a charmap (the first one when there is no Unicode map)
        // and draws outlines: a face needs both.
        const auto usable = opened && face->num_charmaps > 0 && FT_IS_SCALABLE (face) && face->num_glyphs > 0
                            && face->ascender - face->descender != 0;
        if (face != nullptr)
            FT_Done_Face (face);
        FT_Done_FreeType (library);
        return usable;
    }

    juce::Typeface::Ptr defaultSans()
    {
        return juce::Font::getDefaultTypefaceForFont (
            juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain));
    }
} // namespace

juce::Typeface::Ptr Fonts::loadFace (const void* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<FT_Long>::max()) || ! fontEngineAccepts (data, size))
        return defaultSans();
    return juce::Typeface::createSystemTypefaceFor (data, size);
}

Fonts::Fonts()
{
    extraLight = loadFace (BinaryData::InterExtraLight_ttf, BinaryData::InterExtraLight_ttfSize);
    light = loadFace (BinaryData::InterLight_ttf, BinaryData::InterLight_ttfSize);
    regular = loadFace (BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize);
    medium = loadFace (BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize);
    semiBold = loadFace (BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize);
    bold = loadFace (BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize);
    monoRegular = loadFace (BinaryData::RobotoMonoRegular_ttf, BinaryData::RobotoMonoRegular_ttfSize);
    monoMedium = loadFace (BinaryData::RobotoMonoMedium_ttf, BinaryData::RobotoMonoMedium_ttfSize);
}

Fonts::~Fonts() = default;

juce::Font Fonts::fig (juce::Typeface::Ptr face, float height) const
{
    // JUCE's Font reads the name of the typeface it is given: never hand it a null one.
    if (face == nullptr)
        face = defaultSans();
    return juce::Font (face).withHeight (height).withExtraKerningFactor (figKerning);
}

juce::Font Fonts::mono (float height) const
{
    return juce::Font (monoRegular != nullptr ? monoRegular : defaultSans()).withHeight (height);
}
} // namespace kestrelix::ui
