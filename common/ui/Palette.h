/*
 * Named colour constants for the interfaces. They are defined inline in the header, so every
 * translation unit shares one definition of each, and painters such as the level well and the
 * meter row pick them here by role.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the interfaces use, by role. Several roles share a value and
// are still separate constants: callers name the role, never the value.
namespace kestrelix::ui::palette
{
// Each value is in juce::Colour's 32-bit ARGB form, with alpha in the top byte: the 0xFF ones are
// opaque, and the others blend with whatever lies beneath them.
inline const juce::Colour card { 0xFF1C1C1Eu };
inline const juce::Colour cardAlt { 0xFF2C2C2Eu };
inline const juce::Colour page { 0xFF0C0C0Eu };
inline const juce::Colour line { 0xFF38383Au };
inline const juce::Colour lineHover { 0xFF48484Au };
// Same value as popBorder; changing one leaves the other as it is.
inline const juce::Colour track { 0x33FFFFFFu };
inline const juce::Colour ink { 0xFFFFFFFFu };
inline const juce::Colour ink2 { 0x99FFFFFFu };
inline const juce::Colour ink3 { 0x6BFFFFFFu };
inline const juce::Colour ink4 { 0x4DFFFFFFu };
// Same value as ink4, kept apart so placeholders can change alone.
inline const juce::Colour placeholder { 0x4DFFFFFFu };
inline const juce::Colour inkValue { 0xFFF3F4F5u };
inline const juce::Colour inkRead { 0xFFC3C5C9u };
inline const juce::Colour inkLabel { 0xFF8E9196u };
// ink50 and glyphQuiet share a value, as do ink55 and glyphQuiet2.
inline const juce::Colour ink50 { 0x80FFFFFFu };
inline const juce::Colour ink38 { 0x61FFFFFFu };
inline const juce::Colour ink40 { 0x66FFFFFFu };
inline const juce::Colour cardGround { 0xFF1A1B1Du };
inline const juce::Colour cardEdge { 0xFF26282Bu };
inline const juce::Colour surfaceInset { 0xFF202124u };
inline const juce::Colour lineInset { 0xFF2C2E31u };
inline const juce::Colour lineWell { 0xFF2A2C2Fu };
inline const juce::Colour chipGround { 0xB8080809u };
inline const juce::Colour blue { 0xFF2F6BFAu };
inline const juce::Colour blueHover { 0xFF4179FEu };
inline const juce::Colour bluePress { 0xFF225AE2u };
inline const juce::Colour blueText { 0xFF3B7BFAu };
inline const juce::Colour blueEdge { 0x663B74F0u };
inline const juce::Colour coral { 0xFFFF453Au };
inline const juce::Colour coralPress { 0xFFD0322Au };
inline const juce::Colour coralEdge { 0x61FF453Au };
inline const juce::Colour green { 0xFF30D158u };
inline const juce::Colour screenTop { 0xFF242429u };
inline const juce::Colour screenBot { 0xFF1B1B1Fu };
// Same value as line.
inline const juce::Colour screenBd { 0xFF38383Au };
inline const juce::Colour screenLine { 0x1FFFFFFFu };
// Same value as popShadow.
inline const juce::Colour backdrop { 0x99000000u };
inline const juce::Colour amber { 0xFFFF9F0Au };
inline const juce::Colour shadow { 0x4D141828u };
inline const juce::Colour glass { 0x8C000000u };
inline const juce::Colour glassShadow { 0x40000000u };
inline const juce::Colour popBorder { 0x33FFFFFFu };
inline const juce::Colour popShadow { 0x99000000u };
inline const juce::Colour popHover { 0x0FFFFFFFu };
inline const juce::Colour popDiv { 0x1AFFFFFFu };
inline const juce::Colour ink55 { 0x8CFFFFFFu };
// Ground of the level well. drawBoardWell paints wellCentre, waveFill, waveStroke, playhead and
// lineWell over it, in that order.
inline const juce::Colour wellGround { 0xFF161618u };
inline const juce::Colour ink2Solid { 0xFFE8E9EAu };
inline const juce::Colour hairline { 0x14FFFFFFu };
inline const juce::Colour wellCentre { 0x2EFFFFFFu };
inline const juce::Colour waveStroke { 0x73FFFFFFu };
inline const juce::Colour waveFill { 0x21FFFFFFu };
inline const juce::Colour playhead { 0xE6FFFFFFu };
inline const juce::Colour wordmarkInk { 0xB3F3F4F5u };
inline const juce::Colour avatarGround { 0xFFFFFFFFu };
inline const juce::Colour avatarInk { 0xFF101112u };
// Same value as cardAlt; used as the meter row's track.
inline const juce::Colour progressTrk { 0xFF2C2C2Eu };
inline const juce::Colour glyphQuiet { 0x80FFFFFFu };
inline const juce::Colour glyphQuiet2 { 0x8CFFFFFFu };
// Same value as coral.
inline const juce::Colour armedRed { 0xFFFF453Au };
} // namespace kestrelix::ui::palette
