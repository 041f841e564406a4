#include "XdgFiles.h"

#include "common/seams/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrelix
{
namespace
{
    constexpr int kMaxLinkHops = 16;                     // as the kernel's own limit for a path
    constexpr long long kMaxUserFileBytes = 1024 * 1024; // larger is not such a file
} // namespace

juce::File XdgFiles::configHome()
{
    if (const char* home = std::getenv ("XDG_CONFIG_HOME"); home != nullptr && juce::File::isAbsolutePath (home))
        return juce::File (home);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

juce::String XdgFiles::fileUri (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    juce::String out ("file://");
    for (const unsigned char c : path)
    {
        if (std::isalnum (c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            out += juce::String::charToString ((juce::juce_wchar) c);
        else
            out += "%" + juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

bool XdgFiles::addBookmark (const juce::File& bookmarks, const juce::File& folder)
{
    const auto uri = fileUri (folder);
    juce::String text;
    if (! readUserFile (bookmarks, text))
        return false; // not a bookmarks file we can rewrite safely
    juce::StringArray lines;
    lines.addLines (text);
    lines.removeEmptyStrings();

    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf (" ", false, false) == uri)
            return false;

    lines.add (uri);
    if (! bookmarks.getParentDirectory().createDirectory().wasOk())
        return false;
    return replaceDurably (bookmarks, lines.joinIntoString ("\n") + "\n");
}

juce::String XdgFiles::quoteExecArgument (const juce::String& argument)
{
    juce::String quoted;
    for (auto p = argument.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';
        quoted << juce::String::charToString (c);
    }
    // The string rule is applied to the file's value before the quoting rule.
    return "\"" + quoted.replace ("\\", "\\\\").replace ("%", "%%") + "\"";
}

juce::String XdgFiles::autostartEntry (const juce::File& exe)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tessane Helper\n"
           "Comment=Uploads finished bounces and shares their links\n"
           "Exec="
           + quoteExecArgument (exe.getFullPathName())
           + "\n"
             "Terminal=false\n"
             "NoDisplay=true\n"
             "X-GNOME-Autostart-enabled=true\n";
}

bool XdgFiles::isInstalledHelper (const juce::File& exe)
{
    return exe.getFileName() == "tessane-helper" && exe.getParentDirectory().getFileName() == "bin";
}

bool XdgFiles::writeNew (const juce::File& file, const juce::String& text)
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0644);
    if (fd < 0)
        return false;
    const auto bytes = text.toStdString();
    const bool ok = ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
    return ::close (fd) == 0 && ok;
}

juce::File XdgFiles::linkTarget (const juce::File& file)
{
    auto path = file.getFullPathName().toStdString();
    for (int hop = 0; hop <= kMaxLinkHops; ++hop)
    {
        struct stat info
        {
        };
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return juce::File (juce::String::fromUTF8 (path.c_str()));

        std::vector<char> target (PATH_MAX);
        const auto length = ::readlink (path.c_str(), target.data(), target.size());
        if (length <= 0 || (size_t) length >= target.size())
            return {};
        std::string next (target.data(), (size_t) length);
        if (next.front() != '/')
        {
            // Relative to the folder that holds the link, as the kernel reads it.
            const auto slash = path.find_last_of ('/');
            char* folder = ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), nullptr);
            if (folder == nullptr)
                return {};
            next = std::string (folder) + "/" + next;
            std::free (folder);
        }
        path = next;
    }
    return {};
}

bool XdgFiles::readUserFile (const juce::File& file, juce::String& text)
{
    text = {};
    const auto target = linkTarget (file);
    if (target == juce::File())
        return false;
    struct stat info
    {
    };
    if (::lstat (target.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT;
    // Never a pipe or a device, which could block or never end.
    if (! S_ISREG (info.st_mode) || info.st_size > kMaxUserFileBytes)
        return false;
    text = target.loadFileAsString();
    return true;
}

bool XdgFiles::replaceDurably (const juce::File& file, const juce::String& text)
{
    const auto target = linkTarget (file);
    if (target == juce::File())
        return false;

    unsigned permissions = 0644; // as the desktop's own tools make these files
    struct stat info
    {
    };
    if (::lstat (target.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
            return false;
        permissions = info.st_mode & 07777;
    }
    else if (errno != ENOENT)
        return false;

    return PrivateFile::replace (target.getFullPathName().toStdString(), text.toRawUTF8(), text.getNumBytesAsUTF8(),
                                 permissions);
}

juce::String XdgFiles::withIcon (const juce::String& existing, const juce::File& icon)
{
    // A desktop-entry string value: these characters are written escaped.
    const auto value =
        icon.getFullPathName().replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t");
    const auto iconLine = "Icon=" + value;

    juce::StringArray lines;
    for (int from = 0; from < existing.length();)
    {
        const int end = existing.indexOfChar (from, '\n');
        lines.add (existing.substring (from, end < 0 ? existing.length() : end));
        from = end < 0 ? existing.length() : end + 1;
    }
    const bool endsWithLineEnd = existing.isEmpty() || existing.endsWithChar ('\n');
    auto lineEndOf = [&lines] (int i)
    { return i < lines.size() && lines[i].endsWithChar ('\r') ? juce::String ("\r") : juce::String(); };

    int group = -1, groupEnd = lines.size();
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto trimmed = lines[i].trim();
        if (group < 0 && trimmed == "[Desktop Entry]")
            group = i;
        else if (group >= 0 && trimmed.startsWithChar ('['))
        {
            groupEnd = i;
            break;
        }
    }

    if (group < 0)
    {
        // The desktop entry group comes first in such a file.
        const auto lineEnd = lineEndOf (0);
        lines.insert (0, iconLine + lineEnd);
        lines.insert (0, "[Desktop Entry]" + lineEnd);
    }
    else
    {
        bool found = false;
        int lastFilled = group;
        for (int i = group + 1; i < groupEnd; ++i)
        {
            if (lines[i].trim().isNotEmpty())
                lastFilled = i;
            if (lines[i].containsChar ('=') && lines[i].upToFirstOccurrenceOf ("=", false, false).trim() == "Icon")
            {
                lines.set (i, iconLine + lineEndOf (i));
                found = true;
            }
        }
        if (! found)
            lines.insert (lastFilled + 1, iconLine + lineEndOf (group));
    }
    return lines.joinIntoString ("\n") + (endsWithLineEnd ? "\n" : "");
}

bool XdgFiles::setDirectoryIcon (const juce::File& directoryFile, const juce::File& icon)
{
    juce::String existing;
    return readUserFile (directoryFile, existing) && replaceDurably (directoryFile, withIcon (existing, icon));
}

juce::File XdgFiles::iconBeside (const juce::File& exe)
{
    return exe.getSiblingFile ("tessane-folder.png");
}
} // namespace kestrelix
