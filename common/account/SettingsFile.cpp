/*
 * Keeps an in-memory copy of a small XML key-value file that several processes share. Reads and
 * writes of the file go through a lock file beside it. reload reads under the lock and swaps the
 * whole copy, while write takes the lock, re-reads, applies the caller's change and saves through
 * PrivateFile::replace. isShallowXml and the size limit screen a file before JUCE's XML parser
 * sees it, and memoryLock guards only the in-memory map.
 */
#include "SettingsFile.h"

#include "common/seams/PrivateFile.h"
#include "common/seams/SettingsLock.h"

#include <cstdlib>

namespace kestrelix
{
namespace
{
    // The XML reader recurses per element; our documents are two levels deep,
    // so anything much deeper is refused before it is parsed.
    bool isShallowXml (const juce::String& text, int maxDepth)
    {
        // Counts open elements by their '<'; "<?" and "<!" are skipped and closing tags step back.
        // "<PROPERTIES><VALUE name="a" val="b"/></PROPERTIES>" peaks at depth 2.
        int depth = 0;
        auto p = text.getCharPointer();

        while (! p.isEmpty())
        {
            const auto c = p.getAndAdvance();
            if (c != '<')
                continue;

            const auto next = *p;
            if (next == '?' || next == '!')
                continue;

            if (next == '/')
            {
                --depth;
                continue;
            }

            if (++depth > maxDepth)
                return false;

            // A self-closing element ends at "/>" before the next '<'.
            auto q = p;
            // Scans ahead to the next '>' or '<' and remembers the character before it, so "/>"
            // closes the element just opened.
            juce::juce_wchar previous = 0;
            while (! q.isEmpty() && *q != '<' && *q != '>')
                previous = q.getAndAdvance();

            if (*q == '>' && previous == '/')
                --depth;
        }
        return true;
    }

    bool makePrivateFolder (const juce::File& folder)
    {
        // When the folder is missing, its parent is created first; the folder itself is left to
        // PrivateFile::makePrivateFolder.
        if (! folder.isDirectory() && ! folder.getParentDirectory().createDirectory())
            return false;

        return PrivateFile::makePrivateFolder (folder.getFullPathName().toStdString());
    }
} // namespace

juce::File SettingsFile::defaultFolder (const juce::String& settingsNamespace)
{
    juce::File base;
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");

    // A relative XDG_CONFIG_HOME is ignored, as is an unset one.
    if (configHome != nullptr && juce::File::isAbsolutePath (configHome))
        base = juce::File (configHome);
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    // An empty namespace gives the bare folder name; any other namespace is appended after a
    // hyphen.
    const juce::String name = settingsNamespace.isEmpty() ? juce::String ("QuillonAudio")
                                                          : "QuillonAudio-" + settingsNamespace;
    return base.getChildFile (name);
}

SettingsFile::SettingsFile (juce::File folderToUse)
    : SettingsFile (std::move (folderToUse), "Kestrelix.settings", maxFileBytes)
{
}

SettingsFile::SettingsFile (juce::File folderToUse, const juce::String& fileName, juce::int64 limit,
                            Unreadable whenUnreadable)
    : folder (std::move (folderToUse)),
      file (folder.getChildFile (fileName)),
      lockFile (folder.getChildFile (fileName + ".lock")),
      sizeLimit (limit),
      unreadable (whenUnreadable)
{
}

juce::String SettingsFile::getValue (const juce::String& key) const
{
    const std::lock_guard<std::mutex> lock (memoryLock);
    const auto found = memory.find (key);
    return found != memory.end() ? found->second : juce::String();
}

SettingsFile::Values SettingsFile::allValues() const
{
    const std::lock_guard<std::mutex> lock (memoryLock);
    return memory;
}

bool SettingsFile::readFileInto (Values& out) const
{
    out.clear();

    // No file yet counts as a successful read of no keys.
    if (! file.existsAsFile())
        return true;

    // Size is checked before loading, so an oversized file is never read into memory.
    if (file.getSize() > sizeLimit)
        return false;

    const auto text = file.loadFileAsString();
    if (! isShallowXml (text, 4))
        return false;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return false;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");
        // Entries without a name are skipped; for a repeated name the last one wins.
        if (name.isNotEmpty())
            out[name] = value->getStringAttribute ("val");
    }
    return true;
}

bool SettingsFile::reload()
{
    Values values;

    // Without the folder no file can exist, so memory is replaced by an empty set without taking
    // the lock.
    if (folder.isDirectory())
    {
        const SettingsLock lock (lockFile.getFullPathName().toStdString(), false);
        // A lock that cannot be held or a file that cannot be read returns false before memory is
        // touched.
        if (! lock.held() || ! readFileInto (values))
            return false;
    }

    const std::lock_guard<std::mutex> lock (memoryLock);
    memory = std::move (values);
    return true;
}

bool SettingsFile::saveValues (const Values& values) const
{
    juce::XmlElement root ("PROPERTIES");
    // Prepended from the last: appending walks the whole list of children each
    // time, which a file of thousands of keys feels.
    for (auto it = values.rbegin(); it != values.rend(); ++it)
    {
        auto* element = new juce::XmlElement ("VALUE");
        element->setAttribute ("name", it->first);
        element->setAttribute ("val", it->second);
        // Prepending in reverse leaves the file in the map's key order.
        root.prependChildElement (element);
    }

    // Written beside the file and renamed over it: a reader never sees half a file.
    const auto text = root.toString();
    return PrivateFile::replace (file.getFullPathName().toStdString(), text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool SettingsFile::write (const std::function<void (Values&)>& change)
{
    if (! makePrivateFolder (folder))
        return false;

    const SettingsLock lock (lockFile.getFullPathName().toStdString(), true);
    if (! lock.held())
        return false;

    Values values;
    const bool readable = readFileInto (values);

    if (! readable && unreadable == Unreadable::keep)
        return false;

    if (! readable)
    {
        // A file we cannot read is replaced by what we know.
        const std::lock_guard<std::mutex> memory_ (memoryLock);
        values = memory;
    }

    {
        const std::lock_guard<std::mutex> memory_ (memoryLock);
        // Copied, not moved: values is still needed for change and the save.
        memory = values;
    }

    // Runs with memoryLock released, so change may call getValue or allValues without blocking on
    // the mutex.
    change (values);

    if (! saveValues (values))
        return false;

    const std::lock_guard<std::mutex> memory_ (memoryLock);
    memory = std::move (values);
    return true;
}
} // namespace kestrelix
