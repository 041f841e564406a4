/*
 * Sets the Icon key of a .directory file's [Desktop Entry] group by editing raw bytes. The text
 * after an optional BOM is cut into line spans and the group's extent is found. A list of edits in
 * ascending byte order is built, either replaced Icon lines or one insertion, and the output
 * copies the original bytes between them, so nothing else is decoded or reformatted.
 */
#include "DirectoryEntry.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kestrelix
{
namespace
{
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    constexpr std::string_view kGroup = "[Desktop Entry]";

    // ASCII whitespace only and no locale, so no byte of Latin-1 or UTF-8 text is trimmed away.
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && isSpace (text.front()))
            text.remove_prefix (1);
        while (! text.empty() && isSpace (text.back()))
            text.remove_suffix (1);
        return text;
    }

    // A desktop-entry string value: these characters are written escaped.
    std::string escaped (const std::string& value)
    {
        std::string out;
        for (const char c : value)
        {
            switch (c)
            {
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += c;
            }
        }
        return out;
    }

    // One line of the file: its bytes up to (not with) the '\n' that ends it.
    struct Line
    {
        size_t begin, end;
    };

    struct Edit
    {
        size_t at, removed;
        std::string inserted;
    };
} // namespace

std::string DirectoryEntry::withIcon (const std::string& existing, const std::string& iconPath)
{
    const std::string_view bytes (existing);
    const auto iconLine = "Icon=" + escaped (iconPath);
    const size_t start = bytes.substr (0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;

    std::vector<Line> lines;
    // For the bytes A, LF, B the spans are {0,1} and {2,3}; a final LF adds no empty line, since
    // from then equals the size.
    for (size_t from = start; from < bytes.size();)
    {
        const auto end = std::min (bytes.find ('\n', from), bytes.size());
        lines.push_back ({ from, end });
        from = end + 1;
    }
    auto text = [&bytes] (const Line& line)
    { return bytes.substr (line.begin, line.end - line.begin); };
    // A line added beside line i ends as that line does: CR LF or LF.
    auto lineEnd = [&] (size_t i)
    { return i < lines.size() && lines[i].end > lines[i].begin && bytes[lines[i].end - 1] == '\r' ? "\r" : ""; };

    // Both start at lines.size(), meaning no group and a group that runs to the end; only the
    // first exact header counts, and the next trimmed line that starts with '[' closes it.
    size_t group = lines.size(), groupEnd = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto line = trimmed (text (lines[i]));
        if (group == lines.size() && line == kGroup)
            group = i;
        else if (group < lines.size() && ! line.empty() && line.front() == '[')
        {
            groupEnd = i;
            break;
        }
    }

    std::vector<Edit> edits;
    if (group == lines.size())
    {
        // The desktop entry group comes first in such a file.
        const std::string end = lineEnd (0) + std::string ("\n");
        edits.push_back ({ start, 0, std::string (kGroup) + end + iconLine + end });
    }
    else
    {
        size_t lastFilled = group;
        for (size_t i = group + 1; i < groupEnd; ++i)
        {
            const auto line = text (lines[i]);
            if (! trimmed (line).empty())
                lastFilled = i;
            const auto equals = line.find ('=');
            // The key is compared trimmed, so a line like ' Icon = x' is replaced, while Icon[de]
            // is not; each match is replaced whole, keeping its CR.
            if (equals != std::string_view::npos && trimmed (line.substr (0, equals)) == "Icon")
                edits.push_back ({ lines[i].begin, lines[i].end - lines[i].begin, iconLine + lineEnd (i) });
        }
        // lastFilled starts at the header, so an empty group gets the key right below it; the text
        // goes after that line's CR, turning Name=A, CR LF into Name=A, CR LF, Icon=p, CR LF.
        if (edits.empty())
            edits.push_back ({ lines[lastFilled].end, 0, "\n" + iconLine + lineEnd (group) });
    }

    std::string out;
    out.reserve (bytes.size() + iconLine.size() + kGroup.size() + 4);
    size_t copied = 0;
    // Copying only moves forward, and copied skips past each replaced span.
    for (const auto& edit : edits)
    {
        out.append (bytes.substr (copied, edit.at - copied));
        out += edit.inserted;
        copied = edit.at + edit.removed;
    }
    out.append (bytes.substr (copied));
    return out;
}
} // namespace kestrelix
