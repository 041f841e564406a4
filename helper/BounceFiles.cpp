/*
 * Reads a file's identity and storage through Linux statx without following links, lists a
 * folder's regular files from raw directory entries, and moves files so that an existing name is
 * never overwritten. look fills the BounceFileInfo that regularFilesIn uses to filter entries and
 * that isFullyPresent judges. moveWithoutReplacing builds numbered names and relies on moveIfFree
 * leaving errno at EEXIST to go on to the next one. One process-wide atomic flag, set by
 * setBirthTimeIgnored, makes look hide creation times on every thread.
 */
#include "BounceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrelix
{
namespace
{
    // The highest number tried: once "name (100000).ext" is also taken, moveWithoutReplacing gives
    // up and returns an empty File.
    constexpr int maxArchiveNumber = 100000;

    // Atomic because look may run on any thread while a test flips the flag.
    std::atomic<bool> birthTimeIgnored { false };

    juce::int64 nanoseconds (const struct statx_timestamp& t)
    {
        // Whole seconds are scaled to nanoseconds and the fraction is added, so 2 s and 500 ns
        // give 2000000500.
        return (juce::int64) t.tv_sec * 1000000000LL + (juce::int64) t.tv_nsec;
    }
} // namespace

bool BounceFiles::look (const juce::File& file, BounceFileInfo& info)
{
    // Reset first, so a failed look leaves the defaults (regular false) rather than values from an
    // earlier call.
    info = {};
    struct statx sx
    {
    };
    const auto& path = file.getFullPathName();
    // AT_SYMLINK_NOFOLLOW describes a link itself, so it reads as not regular, and AT_NO_AUTOMOUNT
    // keeps the call from mounting anything; any statx failure, such as a vanished file, gives
    // false.
    if (path.isEmpty()
        || ::statx (AT_FDCWD, path.toRawUTF8(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME, &sx)
               != 0)
        return false;

    info.regular = S_ISREG (sx.stx_mode);
    // Major in the high 32 bits and minor in the low 32 bits, so a device compares as one number.
    info.device = ((juce::uint64) sx.stx_dev_major << 32) | sx.stx_dev_minor;
    info.inode = sx.stx_ino;
    // The returned mask says whether the file system filled in btime; without it birthNs stays 0,
    // so two such infos compare equal on birth.
    info.hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && ! birthTimeIgnored.load();
    info.birthNs = info.hasBirth ? nanoseconds (sx.stx_btime) : 0;
    info.size = (juce::int64) sx.stx_size;
    info.blocks = (juce::int64) sx.stx_blocks;
    info.modifiedNs = nanoseconds (sx.stx_mtime);
    return true;
}

void BounceFiles::setBirthTimeIgnored (bool ignored) noexcept
{
    birthTimeIgnored = ignored;
}

// Example: size 4096 with 0 blocks gives false, while an empty file (size 0) counts as present.
bool BounceFiles::isFullyPresent (const BounceFileInfo& info) noexcept
{
    // A file that claims bytes but holds no storage is still arriving (a
    // placeholder of a synced folder, or space not yet allocated).
    return ! (info.size > 0 && info.blocks == 0);
}

juce::Array<juce::File> BounceFiles::regularFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> files;
    // A missing or unreadable folder yields an empty array.
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return files;

    // readdir returns null both at the end and on an error, and either one ends the listing.
    while (const auto* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        // A name that is not UTF-8 cannot be named again through juce::File.
        const auto length = (int) std::strlen (name);
        if (! juce::CharPointer_UTF8::isValidString (name, length))
            continue;

        const auto file = folder.getChildFile (juce::String::fromUTF8 (name, length));
        BounceFileInfo info;
        // Each entry is examined again by look, so links, subfolders and entries removed since the
        // listing drop out.
        if (look (file, info) && info.regular)
            files.add (file);
    }
    ::closedir (dir);
    return files;
}

bool BounceFiles::moveIfFree (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();

    // RENAME_NOREPLACE makes the check and the move one step: an existing target fails it with
    // EEXIST.
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;

    // EINVAL or ENOSYS mean the flag is unsupported here; any other error, EEXIST included,
    // returns with errno intact for the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without no-replace renames: a hard link fails on an
    // existing name just as well.
    if (::link (source, target) != 0)
        return false;
    ::unlink (source);
    return true;
}

juce::File BounceFiles::moveWithoutReplacing (const juce::File& file, const juce::File& folder)
{
    // The folder is made when it is absent; if that fails, the result is an empty File.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return {};

    const auto title = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();

    // n = 1 keeps the file's own name; "Take.wav" then tries "Take (2).wav", "Take (3).wav" and so
    // on.
    for (int n = 1; n <= maxArchiveNumber; ++n)
    {
        const auto target = folder.getChildFile (n == 1 ? file.getFileName()
                                                        : title + " (" + juce::String (n) + ")" + extension);
        if (moveIfFree (file, target))
            return target;
        // Only a name clash moves on to the next number; any other failure stops at once.
        if (errno != EEXIST)
            return {};
    }
    return {};
}
} // namespace kestrelix
