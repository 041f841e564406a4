#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>

namespace kestrelix
{
// The settings file that the Sender instances and the helper share: an XML
// document (root PROPERTIES, one VALUE element per key with "name" and "val").
// Every write re-reads the file and writes it anew under an exclusive flock on
// a lock file beside it, so concurrent writers never lose each other's keys.
// A re-read replaces the in-memory copy with what the file holds: a key that
// another program removed stays removed here too.
class SettingsFile
{
public:
    using Values = std::map<juce::String, juce::String>;

    // The folder QuillonAudio (or QuillonAudio-<ns>) inside $XDG_CONFIG_HOME,
    // or ~/.config when that is unset or not absolute.
    static juce::File defaultFolder (const juce::String& settingsNamespace = {});

    // File Kestrelix.settings inside folder; nothing is read yet.
    explicit SettingsFile (juce::File folder);

    // What a write does when the file is there but cannot be read (too large,
    // not our XML): replace it with what is in memory, or refuse and leave it
    // as it is (a file whose every record matters).
    enum class Unreadable
    {
        replace,
        keep
    };

    // Another file of ours under the same rules (its own lock file beside it);
    // files larger than sizeLimit are not read.
    SettingsFile (juce::File folder, const juce::String& fileName, juce::int64 sizeLimit,
                  Unreadable unreadable = Unreadable::replace);

    const juce::File& getFile() const noexcept { return file; }

    // Value of key in memory, empty when absent (any thread).
    juce::String getValue (const juce::String& key) const;

    // A copy of every key and value in memory (any thread).
    Values allValues() const;

    // Re-reads the file (any thread). A missing file means no keys; a file
    // that cannot be read or parsed leaves the memory as it was and returns false.
    bool reload();

    // Locks, re-reads, applies change to the values, saves (folder 0700, file
    // 0600, replaced atomically). False when the file could not be written; the
    // memory then keeps the re-read values without the change. False without
    // touching file or memory when the file cannot be read and the policy keeps
    // such files (any thread).
    bool write (const std::function<void (Values&)>& change);

    // Largest shared settings file we read; anything bigger is not ours.
    static constexpr juce::int64 maxFileBytes = 256 * 1024;

private:
    bool readFileInto (Values& out) const;
    bool saveValues (const Values& values) const;

    juce::File folder, file, lockFile;
    juce::int64 sizeLimit = maxFileBytes;
    Unreadable unreadable = Unreadable::replace;
    mutable std::mutex memoryLock;
    Values memory;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
} // namespace kestrelix
