#pragma once

#include "common/seams/PrivateFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kestrelix
{
// An output stream into a file that it creates itself: the name must not exist
// yet (a file or link planted there is never opened or appended to), and only
// the owner may read it (0600). Buffered; seekable so a WAV writer can go back
// and finish its header. Any thread, one at a time.
class ExclusiveFileStream : public juce::OutputStream
{
public:
    // Null when the file exists already (errno is then EEXIST) or cannot be
    // created.
    static std::unique_ptr<ExclusiveFileStream> create (const juce::File& file, size_t bufferBytes = 32768);

    ~ExclusiveFileStream() override;

    void flush() override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

    // True once any write, seek or flush has failed: the file is not complete.
    bool hasFailed() const noexcept { return failed; }

private:
    ExclusiveFileStream (PrivateFile created, size_t bufferBytes);
    bool writeOut();

    PrivateFile output;
    std::vector<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveFileStream)
};
} // namespace kestrelix
