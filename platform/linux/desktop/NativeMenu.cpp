// The native menu of the helper's platform seam: JUCE's own pop-up menu, so
// it looks the same under every Linux desktop.
#include "common/seams/HelperPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Item ids are the 1-based positions in items, so 0 stays free for a dismissed menu; a "-" entry
// becomes a separator but still uses up its position, so {"Open", "-", "Quit"} gives ids 1 and 3.
juce::PopupMenu buildMenu (const juce::StringArray& items)
{
    juce::PopupMenu menu;
    for (int i = 0; i < items.size(); ++i)
    {
        if (items[i] == "-")
            menu.addSeparator();
        else
            menu.addItem (i + 1, items[i]);
    }
    return menu;
}
} // namespace

void kestrelixShowNativeMenu (const juce::StringArray& items, std::function<void (int)> onPick)
{
    auto menu = buildMenu (items);
    // The menu opens at the mouse position and this returns at once; onPick later receives the
    // chosen id, or 0 when the menu was dismissed, and an empty onPick is simply skipped.
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [onPick = std::move (onPick)] (int picked)
                        {
                            if (onPick)
                                onPick (picked);
                        });
}

juce::String kestrelixDescribeNativeMenu (const juce::StringArray& items)
{
    auto menu = buildMenu (items);
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont();

    juce::StringArray lines;
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators print as [0] because they carry no id of their own; every other line shows
        // the same id that onPick would receive.
        lines.add ("  [" + juce::String (item.isSeparator ? 0 : item.itemID) + "] "
                   + (item.isSeparator ? juce::String ("(separator)") : item.text));
        ++count;
    }

    juce::String text = "class=juce::PopupMenu font=" + font.getTypefaceName() + "@"
                        + juce::String (font.getHeight(), 1) + " items=" + juce::String (count) + "\n";
    for (const auto& line : lines)
        text << line << "\n";
    return text;
}
