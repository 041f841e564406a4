#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrelix
{
// Files that only their owner may read (0600), written so that nothing planted
// at a path (a file, a link) is ever written through or over, and so that a
// replaced file is the old one or the new one, never half of either.
// An open PrivateFile is used by one thread at a time; the static functions
// may be called from any thread.
class PrivateFile
{
public:
    // Creates path anew for writing. Not open when anything is already there
    // (a file, a link, a folder; errno is then EEXIST) or the folder refuses
    // it; a link is never followed.
    static PrivateFile createNew (const std::string& path);

    // Opens an existing regular file for appending; not open for a link, a
    // folder or a missing file.
    static PrivateFile openForAppend (const std::string& path);

    // Replaces whatever file is at path with bytes: written to a new file
    // beside it with the given permission bits (private unless asked), flushed
    // to the disk, then renamed over path, and the rename flushed too. False,
    // with nothing left beside path, when any step fails.
    static bool replace (const std::string& path, const void* bytes, size_t size, unsigned permissions = 0600);

    // Makes path a folder that only its owner may enter (0700), creating it
    // when missing; its parent must exist.
    static bool makePrivateFolder (const std::string& path);

    // Removes path only when it is a regular file: links and folders are left
    // alone. True when nothing is at path afterwards.
    static bool removeRegularFile (const std::string& path);

    PrivateFile() = default;
    ~PrivateFile();
    PrivateFile (PrivateFile&& other) noexcept;
    PrivateFile& operator= (PrivateFile&& other) noexcept;
    PrivateFile (const PrivateFile&) = delete;
    PrivateFile& operator= (const PrivateFile&) = delete;

    bool isOpen() const noexcept { return handle >= 0; }

    // Writes all of bytes at the current position; false when that failed.
    bool writeAll (const void* bytes, size_t size);

    // Moves the write position to offset bytes from the start.
    bool seek (std::int64_t offset);

    // Returns once what was written is on the disk.
    bool sync();

    // Closes the file; false when it was not open or closing reported an
    // error (what was written may then be lost).
    bool close();

private:
    explicit PrivateFile (std::intptr_t descriptor) : handle (descriptor) {}

    std::intptr_t handle = -1;
};
} // namespace kestrelix
