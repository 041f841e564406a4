#include "XdgFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrelix
{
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
    juce::StringArray lines;
    if (bookmarks.existsAsFile())
    {
        if (bookmarks.getSize() > 1024 * 1024)
            return false; // not a bookmarks file we can rewrite safely
        lines.addLines (bookmarks.loadFileAsString());
        lines.removeEmptyStrings();
    }

    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf (" ", false, false) == uri)
            return false;

    lines.add (uri);
    if (! bookmarks.getParentDirectory().createDirectory().wasOk())
        return false;
    return replaceAtomically (bookmarks, lines.joinIntoString ("\n") + "\n");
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

bool XdgFiles::replaceAtomically (const juce::File& file, const juce::String& text)
{
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".tmp" + juce::String (::getpid()));
    temp.deleteFile();
    if (! writeNew (temp, text))
        return false;
    if (::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        return false;
    }
    return true;
}

juce::String XdgFiles::directoryEntry (const juce::File& icon)
{
    return "[Desktop Entry]\nIcon=" + icon.getFullPathName() + "\n";
}

juce::File XdgFiles::iconBeside (const juce::File& exe)
{
    return exe.getSiblingFile ("tessane-folder.png");
}
} // namespace kestrelix
