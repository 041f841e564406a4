#include "ExclusiveFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrelix
{
std::unique_ptr<ExclusiveFileStream> ExclusiveFileStream::create (const juce::File& file, size_t bufferBytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;

    return std::unique_ptr<ExclusiveFileStream> (new ExclusiveFileStream (fd, bufferBytes));
}

ExclusiveFileStream::ExclusiveFileStream (int descriptor, size_t bufferBytes)
    : fd (descriptor), buffer (juce::jmax ((size_t) 512, bufferBytes))
{
}

ExclusiveFileStream::~ExclusiveFileStream()
{
    flush();
    ::close (fd);
}

bool ExclusiveFileStream::writeOut()
{
    size_t done = 0;
    while (done < buffered)
    {
        const auto n = ::write (fd, buffer.data() + done, buffered - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            failed = true;
            buffered = 0;
            return false;
        }
        done += (size_t) n;
    }
    buffered = 0;
    return true;
}

void ExclusiveFileStream::flush()
{
    if (buffered > 0)
        writeOut();
}

bool ExclusiveFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return true;

    if (! writeOut() || newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
    {
        failed = true;
        return false;
    }
    position = newPosition;
    return true;
}

bool ExclusiveFileStream::write (const void* data, size_t numBytes)
{
    if (failed)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    position += (juce::int64) numBytes;

    while (numBytes > 0)
    {
        if (buffered == buffer.size() && ! writeOut())
            return false;

        const auto n = juce::jmin (numBytes, buffer.size() - buffered);
        std::copy (bytes, bytes + n, buffer.data() + buffered);
        buffered += n;
        bytes += n;
        numBytes -= n;
    }
    return true;
}
} // namespace kestrelix
