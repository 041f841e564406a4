/*
 * Thin wrappers that hand each JUCE path to PrivateFile as a std::string path.
 */
#include "SafeFiles.h"

#include "common/seams/PrivateFile.h"

namespace kestrelix
{
namespace
{
    bool writeAndClose (PrivateFile file, const void* bytes, size_t size)
    {
        const bool written = file.writeAll (bytes, size);
        // The close is attempted even after a failed write, and the result is true only when both
        // the write and the close succeeded.
        return file.close() && written;
    }
} // namespace

bool SafeFiles::removeRegularFile (const juce::File& path)
{
    return PrivateFile::removeRegularFile (path.getFullPathName().toStdString());
}

bool SafeFiles::createPrivate (const juce::File& path, const void* bytes, size_t size)
{
    return writeAndClose (PrivateFile::createNew (path.getFullPathName().toStdString()), bytes, size);
}

bool SafeFiles::appendNoFollow (const juce::File& path, const void* bytes, size_t size)
{
    return writeAndClose (PrivateFile::openForAppend (path.getFullPathName().toStdString()), bytes, size);
}
} // namespace kestrelix
