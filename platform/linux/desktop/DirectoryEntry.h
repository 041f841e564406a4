#pragma once

#include <string>

namespace kestrelix
{
// The edit the helper makes to a folder's .directory file: its [Desktop Entry]
// group's Icon key. The file is edited as bytes, in one pass: a BOM, CR LF
// line ends, Latin-1 or any other text the user's tools left stay exactly as
// they were.
struct DirectoryEntry
{
    // existing (the file's bytes, maybe none) with the desktop entry group's
    // Icon set to iconPath: each Icon line of the group is replaced, or one is
    // added after the group's last filled line, or the group with the key is
    // put first (after a BOM) when missing. A new line takes the line end of
    // the line it follows. Every other byte stays.
    static std::string withIcon (const std::string& existing, const std::string& iconPath);
};
} // namespace kestrelix
