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
    // not be written; other lines are kept, and the file is replaced as the
    // settings are (see replaceDurably).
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

    // The file that a write to file lands in: file itself, or the end of the
    // chain of links at it (which may not exist yet). None for a chain that
    // loops or runs too long.
    static juce::File linkTarget (const juce::File& file);

    // Replaces the user's file with text: written beside the file the links
    // lead to (which they keep pointing at), with that file's permissions,
    // flushed to the disk, then renamed over it. False when it is not a
    // regular file or any step fails.
    static bool replaceDurably (const juce::File& file, const juce::String& text);

    // existing (a .directory file's text, maybe empty) with its [Desktop
    // Entry] group's Icon set to icon: the group or the key is added when
    // missing, every other line stays as it was.
    static juce::String withIcon (const juce::String& existing, const juce::File& icon);

    // Points the folder's .directory file at icon, keeping the rest of it.
    static bool setDirectoryIcon (const juce::File& directoryFile, const juce::File& icon);

    // The icon that ships beside the executable.
    static juce::File iconBeside (const juce::File& exe);

private:
    // The text of the user's file at file (through its links), empty when
    // there is none; false for anything but a regular file of a sane size.
    static bool readUserFile (const juce::File& file, juce::String& text);
};
} // namespace kestrelix
