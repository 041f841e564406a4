#include "common/ui/Palette.h"

#include <gtest/gtest.h>

namespace kestrelix::ui
{
namespace
{
    struct NamedColour
    {
        const char* name;
        juce::Colour colour;
        juce::uint32 argb;
    };

    const NamedColour palettes[] = {
        { "card", palette::card, 0xFF1C1C1Eu },
        { "cardAlt", palette::cardAlt, 0xFF2C2C2Eu },
        { "page", palette::page, 0xFF0C0C0Eu },
        { "line", palette::line, 0xFF38383Au },
        { "lineHover", palette::lineHover, 0xFF48484Au },
        { "track", palette::track, 0x33FFFFFFu },
        { "ink", palette::ink, 0xFFFFFFFFu },
        { "ink2", palette::ink2, 0x99FFFFFFu },
        { "ink3", palette::ink3, 0x6BFFFFFFu },
        { "ink4", palette::ink4, 0x4DFFFFFFu },
        { "placeholder", palette::placeholder, 0x4DFFFFFFu },
        { "inkValue", palette::inkValue, 0xFFF3F4F5u },
        { "inkRead", palette::inkRead, 0xFFC3C5C9u },
        { "inkLabel", palette::inkLabel, 0xFF8E9196u },
        { "ink50", palette::ink50, 0x80FFFFFFu },
        { "ink38", palette::ink38, 0x61FFFFFFu },
        { "ink40", palette::ink40, 0x66FFFFFFu },
        { "cardGround", palette::cardGround, 0xFF1A1B1Du },
        { "cardEdge", palette::cardEdge, 0xFF26282Bu },
        { "surfaceInset", palette::surfaceInset, 0xFF202124u },
        { "lineInset", palette::lineInset, 0xFF2C2E31u },
        { "lineWell", palette::lineWell, 0xFF2A2C2Fu },
        { "chipGround", palette::chipGround, 0xB8080809u },
        { "blue", palette::blue, 0xFF2F6BFAu },
        { "blueHover", palette::blueHover, 0xFF4179FEu },
        { "bluePress", palette::bluePress, 0xFF225AE2u },
        { "blueText", palette::blueText, 0xFF3B7BFAu },
        { "blueEdge", palette::blueEdge, 0x663B74F0u },
        { "coral", palette::coral, 0xFFFF453Au },
        { "coralPress", palette::coralPress, 0xFFD0322Au },
        { "coralEdge", palette::coralEdge, 0x61FF453Au },
        { "green", palette::green, 0xFF30D158u },
        { "screenTop", palette::screenTop, 0xFF242429u },
        { "screenBot", palette::screenBot, 0xFF1B1B1Fu },
        { "screenBd", palette::screenBd, 0xFF38383Au },
        { "screenLine", palette::screenLine, 0x1FFFFFFFu },
        { "backdrop", palette::backdrop, 0x99000000u },
        { "amber", palette::amber, 0xFFFF9F0Au },
        { "shadow", palette::shadow, 0x4D141828u },
        { "glass", palette::glass, 0x8C000000u },
        { "glassShadow", palette::glassShadow, 0x40000000u },
        { "popBorder", palette::popBorder, 0x33FFFFFFu },
        { "popShadow", palette::popShadow, 0x99000000u },
        { "popHover", palette::popHover, 0x0FFFFFFFu },
        { "popDiv", palette::popDiv, 0x1AFFFFFFu },
        { "ink55", palette::ink55, 0x8CFFFFFFu },
        { "wellGround", palette::wellGround, 0xFF161618u },
        { "ink2Solid", palette::ink2Solid, 0xFFE8E9EAu },
        { "hairline", palette::hairline, 0x14FFFFFFu },
        { "wellCentre", palette::wellCentre, 0x2EFFFFFFu },
        { "waveStroke", palette::waveStroke, 0x73FFFFFFu },
        { "waveFill", palette::waveFill, 0x21FFFFFFu },
        { "playhead", palette::playhead, 0xE6FFFFFFu },
        { "wordmarkInk", palette::wordmarkInk, 0xB3F3F4F5u },
        { "avatarGround", palette::avatarGround, 0xFFFFFFFFu },
        { "avatarInk", palette::avatarInk, 0xFF101112u },
        { "progressTrk", palette::progressTrk, 0xFF2C2C2Eu },
        { "glyphQuiet", palette::glyphQuiet, 0x80FFFFFFu },
        { "glyphQuiet2", palette::glyphQuiet2, 0x8CFFFFFFu },
        { "armedRed", palette::armedRed, 0xFFFF453Au },
    };

    TEST (Palette, EveryRoleHasItsArgbValue)
    {
        EXPECT_EQ (std::size (palettes), 60u);
        for (const auto& entry : palettes)
            EXPECT_EQ (entry.colour.getARGB(), entry.argb) << entry.name;
    }

} // namespace
} // namespace kestrelix::ui
