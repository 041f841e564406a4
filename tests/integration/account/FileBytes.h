#pragma once

#include <juce_core/juce_core.h>

#include <openssl/evp.h>

namespace kestrelix::test
{
// Files of known bytes for upload tests, and the digest the fake service reports.
inline juce::File writeBytes (const juce::File& file, size_t size, int seed = 7)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = (char) ((i * 131 + (size_t) seed) & 0xff);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

inline juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (bytes.getData(), bytes.getSize(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace kestrelix::test
