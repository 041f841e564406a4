/*
 * Provides a buffered, seekable output stream over a file that create makes new through
 * PrivateFile::createNew. Each write copies into the buffer and moves position at once; writeOut
 * empties the buffer into the file, and setPosition and the destructor's flush do that before
 * moving or closing. The failed flag sticks, and once it is set write takes no more bytes.
 */
#include "ExclusiveFileStream.h"

namespace kestrelix
{
std::unique_ptr<ExclusiveFileStream> ExclusiveFileStream::create (const juce::File& file, size_t bufferBytes)
{
    auto created = PrivateFile::createNew (file.getFullPathName().toStdString());
    if (! created.isOpen())
        return nullptr;

    return std::unique_ptr<ExclusiveFileStream> (new ExclusiveFileStream (std::move (created), bufferBytes));
}

// A buffer smaller than 512 bytes is raised to 512, so the copy loop in write always has room to
// move forward.
ExclusiveFileStream::ExclusiveFileStream (PrivateFile created, size_t bufferBytes)
    : output (std::move (created)), buffer (juce::jmax ((size_t) 512, bufferBytes))
{
}

ExclusiveFileStream::~ExclusiveFileStream()
{
    flush();
}

bool ExclusiveFileStream::writeOut()
{
    // The buffered bytes are dropped even when writing them fails; failed then keeps the record
    // that the file is incomplete.
    const bool ok = buffered == 0 || output.writeAll (buffer.data(), buffered);
    failed = failed || ! ok;
    buffered = 0;
    return ok;
}

void ExclusiveFileStream::flush()
{
    if (buffered > 0)
        writeOut();
}

bool ExclusiveFileStream::setPosition (juce::int64 newPosition)
{
    // A seek to where the stream already stands keeps the buffer and touches nothing.
    if (newPosition == position)
        return true;

    if (! writeOut() || ! output.seek (newPosition))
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
        // A full buffer is written out before copying more; a failure here stops the write.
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
