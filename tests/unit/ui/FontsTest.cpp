#include "common/ui/Fonts.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <vector>

namespace kestrelix::ui
{
namespace
{
    struct ExpectedFace
    {
        juce::Typeface::Ptr Fonts::*member;
        const char* family;
        const char* style;
    };

    const ExpectedFace expectedFaces[] = {
        { &Fonts::extraLight, "Inter", "ExtraLight" },
        { &Fonts::light, "Inter", "Light" },
        { &Fonts::regular, "Inter", "Regular" },
        { &Fonts::medium, "Inter", "Medium" },
        { &Fonts::semiBold, "Inter", "SemiBold" },
        { &Fonts::bold, "Inter", "Bold" },
        { &Fonts::monoRegular, "Roboto Mono", "Regular" },
        { &Fonts::monoMedium, "Roboto Mono", "Medium" },
    };

    juce::String defaultSansName()
    {
        return juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, 0))
            ->getName();
    }

    TEST (Fonts, LoadsTheEightEmbeddedFacesInMemberOrder)
    {
        const Fonts fonts;
        for (const auto& expected : expectedFaces)
        {
            const auto& face = fonts.*(expected.member);
            ASSERT_NE (face, nullptr) << expected.family << " " << expected.style;
            EXPECT_EQ (face->getName(), juce::String (expected.family)) << expected.style;
            EXPECT_EQ (face->getStyle(), juce::String (expected.style)) << expected.family;
            // Real outlines, not an empty face: a capital has ink.
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (juce::Font (face).withHeight (20.0f), "H", 0.0f, 0.0f);
            juce::Path outline;
            glyphs.createPath (outline);
            EXPECT_FALSE (outline.getBounds().isEmpty()) << expected.family << " " << expected.style;
        }
        EXPECT_NE (defaultSansName(), juce::String ("Inter"));
    }

    // The heavier the face, the wider the same text: the weights are in order.
    TEST (Fonts, InterWeightsWidenFromExtraLightToBold)
    {
        const Fonts fonts;
        const juce::Typeface::Ptr inOrder[] = { fonts.extraLight, fonts.light, fonts.regular,
                                                fonts.medium, fonts.semiBold, fonts.bold };
        float previous = 0.0f;
        for (const auto& face : inOrder)
        {
            const auto width = juce::Font (face).withHeight (40.0f).getStringWidthFloat ("Wordmark 0123");
            EXPECT_GT (width, previous) << face->getStyle();
            previous = width;
        }
    }

    TEST (Fonts, RobotoMonoIsTheEmbeddedFileAndMonospaced)
    {
        EXPECT_EQ (BinaryData::RobotoMonoRegular_ttfSize, 87540);
        EXPECT_EQ (BinaryData::RobotoMonoMedium_ttfSize, 87476);
        const Fonts fonts;
        const auto mono = fonts.mono (20.0f);
        EXPECT_NEAR (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("WWWW"), 0.01f);
    }

    TEST (Fonts, FigIsTheFaceAtTheHeightWithTheKitTracking)
    {
        const Fonts fonts;
        const auto semi = fonts.fig (fonts.semiBold, 15.0f);
        const auto bold = fonts.fig (fonts.bold, 15.0f);
        for (const auto& [font, face] : { std::pair { semi, fonts.semiBold }, std::pair { bold, fonts.bold } })
        {
            EXPECT_EQ (font.getTypefacePtr(), face);
            EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
            EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.0123975f);
            EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        }
        // The tracking narrows the text against the plain face.
        const auto plain = juce::Font (fonts.semiBold).withHeight (15.0f);
        EXPECT_LT (semi.getStringWidthFloat ("tracking"), plain.getStringWidthFloat ("tracking"));

        const auto mono = fonts.mono (12.0f);
        EXPECT_EQ (mono.getTypefacePtr(), fonts.monoRegular);
        EXPECT_FLOAT_EQ (mono.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (mono.getExtraKerningFactor(), 0.0f);
    }

    TEST (Fonts, FontsOutliveTheirFontsObjectAndWindowsAreIndependent)
    {
        juce::Font kept;
        float widthWhileOpen = 0.0f;
        const Fonts other;
        {
            const Fonts closing;
            kept = closing.fig (closing.bold, 15.0f);
            widthWhileOpen = kept.getStringWidthFloat ("go live");
            EXPECT_NE (closing.bold.get(), other.bold.get()) << "each window parses its own faces";
        }
        EXPECT_EQ (kept.getTypefacePtr()->getName(), juce::String ("Inter"));
        EXPECT_FLOAT_EQ (kept.getStringWidthFloat ("go live"), widthWhileOpen);
        EXPECT_EQ (other.bold->getStyle(), juce::String ("Bold"));
        EXPECT_GT (other.fig (other.bold, 15.0f).getStringWidthFloat ("go live"), 0.0f);
    }

    // Font data that is missing or damaged gives the default sans face, which
    // draws, instead of a crash inside the font engine.
    TEST (Fonts, DamagedFontDataFallsBackToTheDefaultSans)
    {
        const auto* inter = reinterpret_cast<const uint8_t*> (BinaryData::InterRegular_ttf);
        const std::vector<uint8_t> garbage (4096, 0x5a);
        const std::vector<uint8_t> truncated (inter, inter + 1024);
        std::vector<uint8_t> noTables (inter, inter + BinaryData::InterRegular_ttfSize);
        std::fill (noTables.begin() + 12, noTables.end(), uint8_t { 0 }); // header kept, table directory wiped

        struct Case
        {
            const char* name;
            const void* data;
            size_t size;
        };
        const Case cases[] = {
            { "null", nullptr, 0 },
            { "null with a size", nullptr, 100 },
            { "empty", inter, 0 },
            { "not a font", garbage.data(), garbage.size() },
            { "truncated", truncated.data(), truncated.size() },
            { "tables wiped", noTables.data(), noTables.size() },
        };
        const auto fallback = defaultSansName();
        ASSERT_TRUE (fallback.isNotEmpty());
        for (const auto& c : cases)
        {
            const auto face = Fonts::loadFace (c.data, c.size);
            ASSERT_NE (face, nullptr) << c.name;
            EXPECT_EQ (face->getName(), fallback) << c.name;
            EXPECT_GT (juce::Font (face).withHeight (15.0f).getStringWidthFloat ("sign in"), 0.0f) << c.name;
        }

        const auto good = Fonts::loadFace (inter, static_cast<size_t> (BinaryData::InterRegular_ttfSize));
        EXPECT_EQ (good->getName(), juce::String ("Inter"));
    }

    TEST (Fonts, FigOfAnEmptyFaceUsesTheDefaultSans)
    {
        const Fonts fonts;
        const auto font = fonts.fig (nullptr, 15.0f);
        EXPECT_EQ (font.getTypefacePtr()->getName(), defaultSansName());
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.0123975f);
    }
} // namespace
} // namespace kestrelix::ui
