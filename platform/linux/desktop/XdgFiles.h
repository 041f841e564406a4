#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kestrelix
{
// The XDG files through which the helper joins the desktop: the GTK
// bookmarks (file-manager sidebar), the autostart entry and the folder icon's
// .directory file. Paths are explicit so each rule can be checked alone.
// The user's files are read and written as bytes, and one that is there but
// cannot be read whole is never replaced.
struct XdgFiles
{
    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static juce::File configHome();

    // "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ /
    // percent-encoded, as GTK writes its bookmark lines.
    static juce::String fileUri (const juce::File& file);

    // Adds folder's line to the end of the bookmarks file (made with its
    // folder when missing). The file is the end of the bookmarks' chain of
    // links (see linkTarget), replaced there as the settings are (see
    // replaceDurably) with every byte already in it kept. False when a line
    // for it is already there or the file could not be read whole or written.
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
    // chain of links at it (which may not exist yet), as the kernel finds it:
    // each relative target is taken from the folder the link is in, a ".."
    // from where the links before it led. The folders of the path returned
    // hold no link, "." or "..". None for a chain that loops or runs too long.
    static juce::File linkTarget (const juce::File& file);

    // Replaces the file at file with bytes: written beside it with its
    // permissions (0644 for a new one), flushed to the disk, then renamed over
    // it. A link at file is never followed: like anything else that is not a
    // regular file, it gives false. False too when any step fails.
    static bool replaceDurably (const juce::File& file, const std::string& bytes);

    // Points the folder's .directory file at icon, keeping every other byte
    // of it (see DirectoryEntry). A .directory that is a link (the folder may
    // be synced or shared) is left alone, as is one that cannot be read whole;
    // both give false.
    static bool setDirectoryIcon (const juce::File& directoryFile, const juce::File& icon);

    // The icon that ships beside the executable.
    static juce::File iconBeside (const juce::File& exe);

private:
    // The bytes of the regular file at file, itself and not a link; none when
    // nothing is there. False when it cannot be read whole: another user's
    // file, an I/O error, a link, anything but a regular file of a sane size.
    static bool readUserFile (const juce::File& file, std::string& bytes);
};
} // namespace kestrelix
