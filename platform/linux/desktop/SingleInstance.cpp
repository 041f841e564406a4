#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrelix
{
namespace
{
    bool isPrivateFolderOfOurs (const char* path)
    {
        struct stat info
        {
        };
        return ::lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid()
               && (info.st_mode & 0077) == 0;
    }

    bool fillAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.size() >= sizeof (address.sun_path))
            return false;
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // Waits up to ms for fd to become readable; true when it did.
    bool waitReadable (int fd, int ms)
    {
        pollfd p { fd, POLLIN, 0 };
        int got;
        do
            got = ::poll (&p, 1, ms);
        while (got < 0 && errno == EINTR);
        return got > 0;
    }
} // namespace

juce::File SingleInstance::runtimeFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        runtime != nullptr && juce::File::isAbsolutePath (runtime) && isPrivateFolderOfOurs (runtime))
        return juce::File (runtime);

    const auto fallback = "/tmp/tessane-" + juce::String ((int) ::getuid());
    if (::mkdir (fallback.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolderOfOurs (fallback.toRawUTF8()) ? juce::File (fallback) : juce::File();
}

SingleInstance::SingleInstance (juce::File folderToUse, juce::String nameToUse)
    : folder (std::move (folderToUse)), name (std::move (nameToUse)),
      self (std::make_shared<SingleInstance*> (this))
{
}

SingleInstance::~SingleInstance()
{
    self.reset();
    if (serving)
        juce::LinuxEventLoop::unregisterFdCallback (listenFd);
    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (socketFile().getFullPathName().toRawUTF8());
    }
    if (lockFd >= 0)
        ::close (lockFd); // releases the lock, last
}

SingleInstance::Claim SingleInstance::claim()
{
    if (folder == juce::File())
        return Claim::failed;

    const auto lockPath = folder.getChildFile (name + ".lock").getFullPathName();
    lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return Claim::failed;

    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lockFd);
        lockFd = -1;
        return errno == EWOULDBLOCK ? Claim::second : Claim::failed;
    }

    // We hold the lock: any socket file is a leftover of a helper that died.
    sockaddr_un address {};
    if (! fillAddress (socketFile(), address))
        return Claim::failed;
    ::unlink (address.sun_path);

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return Claim::failed;

    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 4) != 0)
    {
        ::close (listenFd);
        listenFd = -1;
        return Claim::failed;
    }
    ::chmod (address.sun_path, 0600);
    return Claim::first;
}

bool SingleInstance::askFirstToShow (int timeoutMs)
{
    sockaddr_un address {};
    if (! fillAddress (socketFile(), address))
        return false;

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            char answer[3] = {};
            const bool sent = ::send (fd, "show\n", 5, MSG_NOSIGNAL) == 5;
            const auto left = (int) (end - juce::Time::getMillisecondCounter());
            const bool answered = sent && waitReadable (fd, juce::jmax (1, left)) && ::recv (fd, answer, 3, 0) == 3
                                  && std::memcmp (answer, "ok\n", 3) == 0;
            ::close (fd);
            return answered;
        }

        ::close (fd);
        juce::Thread::sleep (50); // the first helper may not listen yet
    }
    return false;
}

void SingleInstance::serve (std::function<void()> callback)
{
    if (listenFd < 0 || serving)
        return;

    onShow = std::move (callback);
    serving = true;
    std::weak_ptr<SingleInstance*> weak = self;
    juce::LinuxEventLoop::registerFdCallback (listenFd, [weak] (int)
                                              {
        if (auto owner = weak.lock())
            (*owner)->acceptOne(); });
}

void SingleInstance::acceptOne()
{
    const int peer = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return;

    ucred credentials {};
    socklen_t size = sizeof (credentials);
    const bool ours = ::getsockopt (peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                      && credentials.uid == ::getuid();

    char request[5] = {};
    // The message thread waits at most a moment for a peer that connected but says nothing.
    const bool asked = ours && waitReadable (peer, 200) && ::recv (peer, request, 5, MSG_DONTWAIT) == 5
                       && std::memcmp (request, "show\n", 5) == 0;
    if (asked)
        ::send (peer, "ok\n", 3, MSG_NOSIGNAL);
    ::close (peer);

    if (asked && onShow)
        onShow();
}
} // namespace kestrelix
