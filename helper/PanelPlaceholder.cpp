/*
 * Stands in for the panel: it reports a window height for each intro page and paints a card naming
 * the page that would show, with the intro pages taking precedence over the settings flag.
 */
#include "PanelPlaceholder.h"

namespace kestrelix
{
PanelPlaceholder::PanelPlaceholder()
{
    setOpaque (false);
    // introBeat is still 0 here, so the first size is 388 by 656.
    setSize (388, desiredH());
}

int PanelPlaceholder::desiredH() const
{
    if (introBeat == 1)
        return 456;
    if (introBeat == 2)
        return 388;
    // Any introBeat other than 1 or 2, including the default 0, gets the full panel height.
    return 656;
}

void PanelPlaceholder::paint (juce::Graphics& g)
{
    auto card = getLocalBounds().toFloat().reduced (4.0f);
    g.setColour (juce::Colour (0xff16161a));
    g.fillRoundedRectangle (card, 14.0f);
    g.setColour (juce::Colour (0xff2c2c33));
    g.drawRoundedRectangle (card, 14.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("tessane", card.removeFromTop (64.0f).reduced (20.0f, 0.0f), juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xff9a9aa6));
    g.setFont (juce::Font (15.0f));
    const juce::String page = introBeat == 1   ? "intro - page one"
                              : introBeat == 2 ? "intro - page two"
                              : settingsOpen   ? "bounce folder settings"
                                               : "panel";
    g.drawFittedText (page, getLocalBounds().reduced (24), juce::Justification::centred, 2);
}
} // namespace kestrelix
