/*
 * Lets only one process per user be the first holder. claim takes a non-blocking exclusive flock
 * on the .lock file and, while holding it, removes any old .sock file and binds a fresh listening
 * socket. A later process gets Claim::second and uses exchange to connect, send one request and
 * read one newline-ended answer within a time limit. In the first process, serve hooks the
 * listening socket into the JUCE event loop, and acceptOne reads each request there, checks the
 * peer's uid and replies. The lock fd stays open until destruction or exit, so the lock lasts as
 * long as that.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrelix
{
namespace
{
    // lstat does not follow links, so a symbolic link fails S_ISDIR. The folder must also belong
    // to the real uid and grant no permission bits to group or others (mode & 0077 == 0).
    bool isPrivateFolderOfOurs (const char* path)
    {
        struct stat info
        {
        };
        return ::lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid()
               && (info.st_mode & 0077) == 0;
    }

    // Copies the path and its terminating NUL into a zeroed address. A path of sizeof (sun_path)
    // bytes or more leaves no room for that NUL and is refused.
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
    // A request is "show\n", or this verb, a folder and a NUL byte.
    constexpr const char* kAdoptVerb = "adopt\n";
    constexpr size_t kMaxRequest = 8192, kMaxAnswer = 8192;

    // Retries poll when a signal interrupts it, giving the full ms again on each retry; a timeout
    // or error returns false.
    bool waitReadable (int fd, int ms)
    {
        pollfd p { fd, POLLIN, 0 };
        int got;
        do
            got = ::poll (&p, 1, ms);
        while (got < 0 && errno == EINTR);
        return got > 0;
    }

    // The peer closed its end: a request it gave up waiting for.
    bool peerHungUp (int fd)
    {
        // A zero-timeout poll for POLLRDHUP reports a closed peer without consuming any data;
        // POLLHUP and POLLERR count as well.
        pollfd p { fd, POLLRDHUP, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
} // namespace

juce::File SingleInstance::runtimeFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        runtime != nullptr && juce::File::isAbsolutePath (runtime) && isPrivateFolderOfOurs (runtime))
        return juce::File (runtime);

    // The fallback is a per-uid folder under /tmp. mkdir with 0700 either makes it or finds it
    // already there, and the ownership and mode check decides whether an existing one is usable,
    // so one made by another user is refused.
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
    // self is dropped first, so any fd callback still queued finds the weak pointer expired. The
    // lock fd is closed only after the socket file is unlinked, so a successor that takes the lock
    // cannot have its fresh socket removed by this one.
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
    // An empty folder is what runtimeFolder returns when it found none.
    if (folder == juce::File())
        return Claim::failed;

    const auto lockPath = folder.getChildFile (name + ".lock").getFullPathName();
    // O_NOFOLLOW refuses a lock file that is a symbolic link.
    lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return Claim::failed;

    // Non-blocking: EWOULDBLOCK means another process holds the lock, which gives Claim::second;
    // any other error means the lock could not be used at all.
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

    // Non-blocking, so accept4 in acceptOne returns at once when no connection is waiting.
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
    std::string answer;
    // Succeeds only on the exact answer "ok\n"; any other line, or a timeout, counts as not shown.
    return exchange ("show\n", timeoutMs, answer) && answer == "ok\n";
}

bool SingleInstance::askFirstToAdopt (const juce::String& folderToAdopt, int timeoutMs, juce::String& reply)
{
    std::string request = kAdoptVerb;
    request += folderToAdopt.toStdString();
    request.push_back ('\0'); // a path holds any byte but this one
    std::string answer;
    // A request larger than kMaxRequest is refused here, because the first helper stops reading at
    // that size and would never see it complete.
    if (request.size() > kMaxRequest || ! exchange (request, timeoutMs, answer))
        return false;
    reply = juce::String::fromUTF8 (answer.data(), (int) answer.size());
    return true;
}

bool SingleInstance::exchange (const std::string& request, int timeoutMs, std::string& answer)
{
    sockaddr_un address {};
    if (! fillAddress (socketFile(), address))
        return false;

    // One deadline covers connecting, sending and reading. For example, with 2000 ms and a first
    // helper that is not listening yet, connect is retried every 50 ms until it is accepted or the
    // 2000 ms run out.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            const bool sent = ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size();
            // One line comes back; a first helper that is stopped or stuck
            // answers nothing, and the wait ends with the time limit.
            answer.clear();
            // Reads until a newline arrives, the peer closes, the deadline passes or kMaxAnswer
            // bytes are held; only an answer that ends in a newline counts.
            while (sent && answer.size() < kMaxAnswer && (answer.empty() || answer.back() != '\n'))
            {
                const auto left = (int) (end - juce::Time::getMillisecondCounter());
                char chunk[512];
                const auto got = left > 0 && waitReadable (fd, left) ? ::recv (fd, chunk, sizeof (chunk), 0) : -1;
                if (got <= 0)
                    break;
                answer.append (chunk, (size_t) got);
            }
            ::close (fd);
            return ! answer.empty() && answer.back() == '\n';
        }

        ::close (fd);
        juce::Thread::sleep (50); // the first helper may not listen yet
    }
    return false;
}

void SingleInstance::serve (Requests toServe)
{
    // Needs the socket from a successful claim, and starts serving only once.
    if (listenFd < 0 || serving)
        return;

    requests = std::move (toServe);
    serving = true;
    // The callback holds only a weak pointer, so a call that comes after destruction does nothing.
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

    // SO_PEERCRED gives the connecting process's uid. Nothing is read from a peer of another user,
    // and it gets no answer.
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    const bool ours = ::getsockopt (peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                      && credentials.uid == ::getuid();

    // The message thread waits at most a moment for a peer that connected
    // but says nothing, or says it slowly.
    std::string request;
    // All reading for one request is bounded by 200 ms in total.
    const auto end = juce::Time::getMillisecondCounter() + 200;
    // complete means exactly "show\n", or "adopt\n" followed by a folder and a final NUL.
    // couldGrow means the bytes so far could still become one of these and are under kMaxRequest.
    // For example, "sho" can grow, "adopt\n/x" can grow until its NUL arrives, and "shout" cannot.
    auto complete = [&request]
    { return request == "show\n" || (request.rfind (kAdoptVerb, 0) == 0 && request.back() == '\0'); };
    auto couldGrow = [&request]
    {
        const std::string show = "show\n", adopt = kAdoptVerb;
        const auto n = std::min (request.size(), adopt.size());
        return request.size() < kMaxRequest
               && (show.compare (0, request.size(), request, 0, request.size()) == 0
                   || adopt.compare (0, n, request, 0, n) == 0);
    };
    while (ours && ! complete() && couldGrow())
    {
        const auto left = (int) (end - juce::Time::getMillisecondCounter());
        char chunk[512];
        // Never reads past kMaxRequest, so request can reach that size but no more.
        const auto want = juce::jmin (sizeof (chunk), kMaxRequest - request.size());
        const auto got = left > 0 && waitReadable (peer, left) ? ::recv (peer, chunk, want, MSG_DONTWAIT) : -1;
        if (got <= 0)
            break;
        request.append (chunk, (size_t) got);
    }

    const bool show = ours && request == "show\n";
    // An adopt whose sender timed out (this helper was stopped or busy) has
    // been told nothing changed: it must not be carried out afterwards.
    const bool adopt = ours && ! show && complete() && requests.adopt != nullptr && ! peerHungUp (peer);
    std::string answer;
    if (show)
        answer = "ok\n";
    else if (adopt)
    {
        // Strips the verb and the final NUL: "adopt\n/a\0" (9 bytes) gives substr (6, 2) = "/a".
        const auto folderText = request.substr (std::strlen (kAdoptVerb), request.size() - std::strlen (kAdoptVerb) - 1);
        answer = requests.adopt (juce::String::fromUTF8 (folderText.data(), (int) folderText.size())).toStdString();
        // A newline is added to the handler's reply when it is missing, because exchange on the
        // other side waits for one.
        if (answer.empty() || answer.back() != '\n')
            answer += '\n';
    }
    // A short line fits the socket's buffer; never wait on a peer that left.
    if (! answer.empty())
        ::send (peer, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close (peer);

    // show runs only after the socket is closed, so the asking process gets its answer before the
    // panel work starts.
    if (show && requests.show)
        requests.show();
}
} // namespace kestrelix
