#include "LiveCodes.h"

#include "common/seams/RandomBytes.h"

#include <array>

namespace kestrelix
{
std::set<juce::String> gLiveCodes;
std::mutex gLiveCodesMutex;

namespace
{
    // The largest multiple of 31 that fits a byte: bytes from here on would
    // favour the first characters of the alphabet.
    constexpr int kUnbiasedLimit = (256 / LiveCodes::alphabetSize) * LiveCodes::alphabetSize;

    juce::String drawCode (const LiveCodes::RandomSource& random)
    {
        juce::String code (LiveCodes::prefix);
        int drawn = 0;
        std::array<uint8_t, 16> bytes {};
        // A working source needs one round almost always; a broken one that
        // only gives rejected bytes ends with no code instead of spinning.
        for (int round = 0; round < 64 && drawn < LiveCodes::codeCharacters; ++round)
        {
            if (random)
                random (bytes.data(), bytes.size());
            else
                randomBytes (bytes.data(), bytes.size());
            for (const auto b : bytes)
            {
                if (b >= kUnbiasedLimit)
                    continue;
                code << juce::String::charToString (juce::juce_wchar (LiveCodes::alphabet[b % LiveCodes::alphabetSize]));
                if (++drawn == LiveCodes::codeCharacters)
                    break;
            }
        }
        return drawn == LiveCodes::codeCharacters ? code : juce::String();
    }
} // namespace

bool LiveCodes::isGenerated (const juce::String& code)
{
    const juce::String head (prefix);
    if (code.length() != head.length() + codeCharacters || ! code.startsWith (head))
        return false;
    return code.substring (head.length()).containsOnly (alphabet);
}

juce::String LiveCodes::drawAndHold (const RandomSource& random)
{
    // A repeat among a handful of instances is astronomically rare; the bound
    // only keeps a broken random source from spinning forever (empty result).
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        auto code = drawCode (random);
        if (code.isNotEmpty() && tryHold (code))
            return code;
    }
    return {};
}

bool LiveCodes::tryHold (const juce::String& code)
{
    const std::lock_guard<std::mutex> lock (gLiveCodesMutex);
    return gLiveCodes.insert (code).second;
}

void LiveCodes::release (const juce::String& code)
{
    const std::lock_guard<std::mutex> lock (gLiveCodesMutex);
    gLiveCodes.erase (code);
}

bool LiveCodes::isHeld (const juce::String& code)
{
    const std::lock_guard<std::mutex> lock (gLiveCodesMutex);
    return gLiveCodes.count (code) != 0;
}
} // namespace kestrelix
