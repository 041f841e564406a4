#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <set>

namespace kestrelix
{
// Codes that Sender instances of this module hold right now, so that two
// instances in one DAW never stream under one code.
extern std::set<juce::String> gLiveCodes;
extern std::mutex gLiveCodesMutex;

// Live codes: "kvoxa-" and 8 characters of a 31-character alphabet without
// look-alikes (no i, l, o, 0, 1).
class LiveCodes
{
public:
    static constexpr const char* prefix = "kvoxa-";
    static constexpr const char* alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    static constexpr int alphabetSize = 31;
    static constexpr int codeCharacters = 8;

    // Source of random bytes; tests inject a scripted one.
    using RandomSource = std::function<void (uint8_t*, size_t)>;

    // True when code has exactly the generated form.
    static bool isGenerated (const juce::String& code);

    // Draws a code and holds it: every character uniform over the alphabet
    // (bytes of 248 and above are drawn again, since 256 is not a multiple of
    // 31), and a code this process already holds is drawn again. Any thread.
    static juce::String drawAndHold (const RandomSource& random = {});

    // Holds code when no instance holds it yet; false when one does. Any thread.
    static bool tryHold (const juce::String& code);

    // Lets code go (nothing when it is not held). Any thread.
    static void release (const juce::String& code);

    // Any thread.
    static bool isHeld (const juce::String& code);
};
} // namespace kestrelix
