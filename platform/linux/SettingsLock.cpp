/*
 * Holds a flock on the lock file, shared or exclusive, for the object's lifetime; the constructor
 * waits until the lock is granted, and handle is set only once it is held.
 */
#include "common/seams/SettingsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kestrelix
{
SettingsLock::SettingsLock (const std::string& lockFilePath, bool exclusive)
{
    const int fd = ::open (lockFilePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    while (flock (fd, exclusive ? LOCK_EX : LOCK_SH) != 0)
        if (errno != EINTR)
        {
            ::close (fd);
            return;
        }

    handle = fd;
}

SettingsLock::~SettingsLock()
{
    if (handle >= 0)
        ::close (static_cast<int> (handle)); // releases the lock
}
} // namespace kestrelix
