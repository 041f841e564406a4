#include "common/seams/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrelix
{
namespace
{
    int descriptorOf (std::intptr_t handle) { return static_cast<int> (handle); }
} // namespace

PrivateFile PrivateFile::createNew (const std::string& path)
{
    // O_EXCL with O_NOFOLLOW: a link planted at path makes the call fail
    // instead of creating or truncating the file it points at.
    return PrivateFile (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

PrivateFile PrivateFile::openForAppend (const std::string& path)
{
    // O_NONBLOCK: opening a pipe planted at path must fail at once instead of
    // waiting for a reader; it changes nothing for a regular file.
    PrivateFile file (::open (path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (file.isOpen() && (::fstat (descriptorOf (file.handle), &info) != 0 || ! S_ISREG (info.st_mode)))
        file.close();
    return file;
}

bool PrivateFile::replace (const std::string& path, const void* bytes, size_t size, unsigned permissions)
{
    std::vector<char> temporary (path.begin(), path.end());
    for (const char c : std::string (".XXXXXX"))
        temporary.push_back (c);
    temporary.push_back (0);

    PrivateFile file (::mkostemp (temporary.data(), O_CLOEXEC)); // mode 0600
    if (! file.isOpen())
        return false;

    const bool written = ::fchmod (descriptorOf (file.handle), (mode_t) (permissions & 07777)) == 0
                         && file.writeAll (bytes, size) && file.sync();
    const bool closed = file.close();

    // Renamed over the old file only once complete: a reader never sees half a file.
    if (! written || ! closed || ::rename (temporary.data(), path.c_str()) != 0)
    {
        ::unlink (temporary.data());
        return false;
    }

    // The new name reaches the disk with the folder's own flush; without it a
    // crash could bring the old file back. The file itself is in place anyway.
    const auto slash = path.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string (".") : path.substr (0, slash == 0 ? 1 : slash);
    if (const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
    return true;
}

bool PrivateFile::makePrivateFolder (const std::string& path)
{
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;

    // A folder that existed already may have been made with the umask's mode.
    return ::chmod (path.c_str(), 0700) == 0;
}

bool PrivateFile::removeRegularFile (const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG (info.st_mode) && ::unlink (path.c_str()) == 0;
}

PrivateFile::~PrivateFile()
{
    close();
}

PrivateFile::PrivateFile (PrivateFile&& other) noexcept : handle (other.handle)
{
    other.handle = -1;
}

PrivateFile& PrivateFile::operator= (PrivateFile&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

bool PrivateFile::writeAll (const void* bytes, size_t size)
{
    if (! isOpen())
        return false;

    const auto* p = static_cast<const char*> (bytes);
    while (size > 0)
    {
        const auto done = ::write (descriptorOf (handle), p, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        size -= (size_t) done;
    }
    return true;
}

bool PrivateFile::seek (std::int64_t offset)
{
    return isOpen() && offset >= 0 && ::lseek (descriptorOf (handle), (off_t) offset, SEEK_SET) == (off_t) offset;
}

bool PrivateFile::sync()
{
    return isOpen() && ::fsync (descriptorOf (handle)) == 0;
}

bool PrivateFile::close()
{
    if (! isOpen())
        return false;

    // Never retried: on Linux the descriptor is gone even when close fails.
    const bool ok = ::close (descriptorOf (handle)) == 0;
    handle = -1;
    return ok;
}
} // namespace kestrelix
