#pragma once

#include "common/ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrelix::ui
{
// A caption over a value with an underline at (x, y); returns the y just
// below the field (y + 51 with a label, y + 29 without). A text editor laid
// over the value box (x, y + 22, width, 20) shows its text in the same place
// once configureBoardFieldEditor has set it up.
float drawBoardField (juce::Graphics& g, const Fonts& fonts, float x, float y, float width,
                      const juce::String& label, const juce::String& value, bool dimmed, bool chevron,
                      juce::Colour valueColour, bool focused);

// Font, border, justification and indents of a text editor that lies over a
// field's 20 px value box.
void configureBoardFieldEditor (juce::TextEditor& editor, const Fonts& fonts);
} // namespace kestrelix::ui
