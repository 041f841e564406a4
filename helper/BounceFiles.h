#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// What the bounce watcher learns of one file from the file system.
struct BounceFileInfo
{
    bool regular = false; // a plain file, not a link, pipe, device or folder
    juce::uint64 device = 0;
    juce::uint64 inode = 0;
    bool hasBirth = false; // the file system reports a creation time
    juce::int64 birthNs = 0;
    juce::int64 size = 0;
    juce::int64 blocks = 0; // 512-byte blocks allocated
    juce::int64 modifiedNs = 0;

    // The file's key in the bounce records: "f" and the inode number.
    juce::String key() const { return "f" + juce::String (inode); }

    // The creation time as the records hold it ("-" when there is none).
    juce::String birthText() const { return hasBirth ? juce::String (birthNs) : juce::String ("-"); }

    // The same file: inode numbers are reused, so device and creation time must agree too.
    bool isSameFileAs (const BounceFileInfo& other) const noexcept
    {
        return device == other.device && inode == other.inode && hasBirth == other.hasBirth
               && birthNs == other.birthNs;
    }
};

// File-system steps of the bounce watcher that JUCE does not offer: lstat-like
// identity with the creation time, listings that see names as bytes, and a
// move that never replaces a file. Any thread.
class BounceFiles
{
public:
    // Looks at path itself (a symbolic link is not followed). False when it is gone.
    static bool look (const juce::File& file, BounceFileInfo& info);

    // False while the file's data is not all on disk yet (size without storage).
    static bool isFullyPresent (const BounceFileInfo& info) noexcept;

    // The regular files directly inside folder whose names are valid UTF-8,
    // hidden ones included, in no particular order.
    static juce::Array<juce::File> regularFilesIn (const juce::File& folder);

    // Moves file into folder (made when missing) under its own name, or under
    // "name (n).ext" for the first n from 2 on whose name is free; an existing
    // file is never replaced. The file's new place, or none when it could not move.
    static juce::File moveWithoutReplacing (const juce::File& file, const juce::File& folder);

    // Moves from to to only when to does not exist. False with errno EEXIST when it does.
    static bool moveIfFree (const juce::File& from, const juce::File& to);

    // While set, look reports no creation time, as on file systems that keep
    // none (ext2/ext3, many network shares): lets tests run those rules on any disk.
    static void setBirthTimeIgnored (bool ignored) noexcept;
};
} // namespace kestrelix
