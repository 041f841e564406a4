#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// The XDG files through which the helper joins the desktop: the GTK
// bookmarks (file-manager sidebar), the autostart entry and the folder icon's
// .directory file. Paths are explicit so each rule can be checked alone.
struct XdgFiles
{
    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static juce::File configHome();

    // "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ /
    // percent-encoded, as GTK writes its bookmark lines.
    static juce::String fileUri (const juce::File& file);

    // Adds folder's line to the bookmarks file (made with its folder when
    // missing). False when a line for it is already there or the file could
    // not be written; the file is replaced atomically, other lines kept.
    static bool addBookmark (const juce::File& bookmarks, const juce::File& folder);

    // One Exec argument: always in double quotes, with ", `, $ and \ escaped
    // for the quoting rule, then \ doubled for the string rule, and % doubled.
    static juce::String quoteExecArgument (const juce::String& argument);

    // The autostart entry for the executable at exe.
    static juce::String autostartEntry (const juce::File& exe);

    // True for a helper that was installed: the executable is bin/tessane-helper.
    static bool isInstalledHelper (const juce::File& exe);

    // Writes entry to file only when no file is there yet (never over an
    // existing one, which the user may have edited or disabled).
    static bool writeNew (const juce::File& file, const juce::String& text);

    // Replaces file with text through a temporary file beside it.
    static bool replaceAtomically (const juce::File& file, const juce::String& text);

    // The .directory text that points a folder at icon.
    static juce::String directoryEntry (const juce::File& icon);

    // The icon that ships beside the executable.
    static juce::File iconBeside (const juce::File& exe);
};
} // namespace kestrelix
