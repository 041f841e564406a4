#include "XdgFiles.h"

#include "DirectoryEntry.h"

#include "common/seams/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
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
    const auto target = linkTarget (bookmarks);
    const auto uri = fileUri (folder).toStdString();
    std::string bytes;
    if (target == juce::File() || ! readUserFile (target, bytes))
        return false; // not a bookmarks file we can rewrite safely

    // A line is "uri" or "uri label"; GTK ends lines with LF, other tools may not.
    for (size_t from = 0; from < bytes.size();)
    {
        const auto end = std::min (bytes.find ('\n', from), bytes.size());
        auto line = std::string_view (bytes).substr (from, end - from);
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        if (line.substr (0, line.find (' ')) == uri)
            return false;
        from = end + 1;
    }

    if (! bytes.empty() && bytes.back() != '\n')
        bytes += '\n';
    bytes += uri + "\n";
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;
    return replaceDurably (target, bytes);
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
        const auto slash = path.find_last_of ('/');
        const auto name = path.substr (slash + 1);
        if (slash == std::string::npos || name.empty() || name == "." || name == "..")
            return {}; // a folder, never a file to write

        // The folder part as the kernel resolves it: each link in it followed
        // and each ".." taken from where the links led, never struck out of
        // the text (a path object would do that).
        char* resolved = ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), nullptr);
        if (resolved == nullptr)
            return hop == 0 && errno == ENOENT ? file : juce::File(); // its folder is made when it is written
        std::string folder (resolved);
        std::free (resolved);
        if (folder.back() != '/')
            folder += '/';
        path = folder + name;

        struct stat info
        {
        };
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return juce::File (juce::String::fromUTF8 (path.c_str()));

        std::vector<char> target (PATH_MAX);
        const auto length = ::readlink (path.c_str(), target.data(), target.size());
        if (length <= 0 || (size_t) length >= target.size())
            return {};
        const std::string next (target.data(), (size_t) length);
        // A relative target starts from the folder that holds the link.
        path = next.front() == '/' ? next : folder + next;
    }
    return {};
}

bool XdgFiles::readUserFile (const juce::File& file, std::string& bytes)
{
    bytes.clear();
    // O_NOFOLLOW: a link is not read through; O_NONBLOCK: a pipe fails at once
    // instead of waiting for a writer (it changes nothing for a regular file).
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // only a missing file is an empty one

    struct stat info
    {
    };
    bool whole = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= kMaxUserFileBytes;
    std::vector<char> chunk (64 * 1024);
    while (whole)
    {
        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        whole = got > 0 && (long long) (bytes.size() + (size_t) got) <= kMaxUserFileBytes;
        if (whole)
            bytes.append (chunk.data(), (size_t) got);
    }
    ::close (fd);
    if (! whole)
        bytes.clear();
    return whole;
}

bool XdgFiles::replaceDurably (const juce::File& file, const std::string& bytes)
{
    const auto path = file.getFullPathName().toStdString();
    unsigned permissions = 0644; // as the desktop's own tools make these files
    struct stat info
    {
    };
    if (::lstat (path.c_str(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
            return false;
        permissions = info.st_mode & 07777;
    }
    else if (errno != ENOENT)
        return false;

    return PrivateFile::replace (path, bytes.data(), bytes.size(), permissions);
}

bool XdgFiles::setDirectoryIcon (const juce::File& directoryFile, const juce::File& icon)
{
    // The file itself, never where a link would lead: a synced or shared
    // folder's .directory may point at a file that is not the user's to change.
    std::string existing;
    return readUserFile (directoryFile, existing)
           && replaceDurably (directoryFile,
                              DirectoryEntry::withIcon (existing, icon.getFullPathName().toStdString()));
}

juce::File XdgFiles::iconBeside (const juce::File& exe)
{
    return exe.getSiblingFile ("tessane-folder.png");
}
} // namespace kestrelix
