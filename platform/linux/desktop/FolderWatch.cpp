#include "FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace kestrelix
{
struct FolderWatch::Arm
{
    int fd = -1;
    FolderWatch* owner = nullptr;
};

uint32_t FolderWatch::folderMask()
{
    return IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF
           | IN_ONLYDIR;
}

uint32_t FolderWatch::parentMask()
{
    return IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
}

FolderWatch::Reaction FolderWatch::classify (uint32_t mask, bool onParent, const juce::String& name,
                                             const juce::String& folderName)
{
    if (onParent)
    {
        const bool folderArrived = (mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        return folderArrived && name == folderName ? Reaction::reappeared : Reaction::ignore;
    }

    if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0)
        return Reaction::lost;

    if ((mask & (IN_Q_OVERFLOW | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0)
        return Reaction::changed;

    return Reaction::ignore;
}

FolderWatch::FolderWatch (const juce::File& folderToWatch, std::function<void()> callback, int rescanMs)
    : folder (folderToWatch), onChanged (std::move (callback)), liveToken (std::make_shared<bool> (true))
{
    const int fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0)
    {
        armed = std::make_shared<Arm>();
        armed->fd = fd;
        armed->owner = this;

        // JUCE may still run a copy of this callback in the batch that
        // unregisters it; the weak reference makes such a late call a no-op.
        std::weak_ptr<Arm> weak = armed;
        juce::LinuxEventLoop::registerFdCallback (fd, [weak] (int readyFd)
                                                  {
            if (auto arm = weak.lock(); arm != nullptr && arm->fd == readyFd)
                arm->owner->drain (readyFd); });
    }

    // A folder that exists but cannot be armed (the user's inotify watches
    // used up) is still rescanned by the tick, which keeps trying to arm it;
    // isAlive tells callers the events are missing meanwhile.
    started = arm() || folder.isDirectory();
    startTimer (juce::jmax (50, rescanMs));
}

FolderWatch::~FolderWatch()
{
    stopTimer();
    liveToken.reset();

    if (armed != nullptr)
    {
        juce::LinuxEventLoop::unregisterFdCallback (armed->fd);
        ::close (armed->fd); // drops the watches and any queued events
        armed.reset();
    }
}

bool FolderWatch::arm()
{
    if (armed == nullptr)
        return false;

    const auto path = [] (const juce::File& f)
    { return f.getFullPathName().toRawUTF8(); };

    if (parentWd < 0)
        parentWd = inotify_add_watch (armed->fd, path (folder.getParentDirectory()), parentMask());

    if (folderWd < 0)
        folderWd = inotify_add_watch (armed->fd, path (folder), folderMask());

    return folderWd >= 0;
}

void FolderWatch::disarm()
{
    // A folder that moved away keeps its inode: drop the watch so it does not follow.
    if (folderWd >= 0 && armed != nullptr)
        inotify_rm_watch (armed->fd, folderWd);
    folderWd = -1;
}

void FolderWatch::drain (int fd)
{
    alignas (inotify_event) char buffer[8192];
    bool changed = false;
    const auto folderName = folder.getFileName();

    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got <= 0)
        {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }

        for (ssize_t offset = 0; offset + (ssize_t) sizeof (inotify_event) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
            offset += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            if (offset > got)
                break;

            if ((event->mask & IN_Q_OVERFLOW) != 0)
            {
                changed = true;
                continue;
            }

            const bool onParent = event->wd == parentWd && parentWd >= 0;
            const bool onFolder = event->wd == folderWd && folderWd >= 0;
            if (! onParent && ! onFolder)
                continue; // a watch dropped earlier in this batch

            if (onParent && (event->mask & (IN_IGNORED | IN_UNMOUNT)) != 0)
            {
                parentWd = -1; // the tick tries again
                continue;
            }

            const juce::String name = event->len > 0 ? juce::String::fromUTF8 (event->name) : juce::String();

            switch (classify (event->mask, onParent, name, folderName))
            {
                case Reaction::changed:
                    changed = true;
                    break;
                case Reaction::lost:
                    if ((event->mask & IN_IGNORED) != 0)
                        folderWd = -1; // the kernel already dropped it
                    else
                        disarm();
                    changed = true;
                    break;
                case Reaction::reappeared:
                    if (! isAlive())
                        arm();
                    changed = true; // entries may have arrived before the watch did
                    break;
                case Reaction::ignore:
                    break;
            }
        }
    }

    if (changed)
        post();
}

void FolderWatch::post()
{
    std::weak_ptr<bool> token = liveToken;
    auto callback = onChanged; // the callback may replace this watch while it runs
    juce::MessageManager::callAsync ([token, callback]
                                     {
        if (token.lock() != nullptr && callback)
            callback(); });
}

void FolderWatch::timerCallback()
{
    if (! isAlive() || parentWd < 0)
        arm();
    post();
}
} // namespace kestrelix
