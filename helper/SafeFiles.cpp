#include "SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrelix
{
namespace
{
    bool writeAll (int fd, const void* bytes, size_t size)
    {
        auto* p = static_cast<const char*> (bytes);
        while (size > 0)
        {
            const auto done = ::write (fd, p, size);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            p += done;
            size -= (size_t) done;
        }
        return true;
    }
} // namespace

bool SafeFiles::removeRegularFile (const juce::File& path)
{
    struct stat info
    {
    };
    const auto name = path.getFullPathName().toRawUTF8();
    if (::lstat (name, &info) != 0)
        return errno == ENOENT;
    return S_ISREG (info.st_mode) && ::unlink (name) == 0;
}

bool SafeFiles::createPrivate (const juce::File& path, const void* bytes, size_t size)
{
    const int fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);
    if (fd < 0)
        return false;
    const bool ok = writeAll (fd, bytes, size);
    return ::close (fd) == 0 && ok;
}

bool SafeFiles::appendNoFollow (const juce::File& path, const void* bytes, size_t size)
{
    const int fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && writeAll (fd, bytes, size);
    return ::close (fd) == 0 && ok;
}
} // namespace kestrelix
