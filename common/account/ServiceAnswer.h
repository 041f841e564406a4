#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kestrelix
{
// Reads the web service's JSON answers defensively: the service is on the
// other side of the network, so every value is checked before use.
class ServiceAnswer
{
public:
    // Deepest nesting of arrays and objects we parse; the JSON parser recurses
    // per level, so deeper documents are refused before parsing.
    static constexpr int maxDepth = 32;

    // The answer as a JSON object; an empty object when the text is not JSON,
    // nests too deep, holds an overlong number, or is not an object.
    static juce::var parse (const std::string& body);

    // Nesting depth of arrays and objects outside strings.
    static int nestingDepth (const std::string& body);
    // The most digits in one number that JUCE's JSON parser adds up without overflowing.
    static constexpr int maxNumberDigits = 18;

    // A string member, at most maxChars long, without control characters;
    // empty when the member is missing or not a string.
    static juce::String text (const juce::var& object, const char* key, int maxChars);

    // A string member exactly as sent; empty when it is missing, not a string,
    // or longer than maxChars. For links: one cut short or cleaned of a
    // character would be another link, so it is checked as it came.
    static juce::String exactText (const juce::var& object, const char* key, int maxChars);

    // A number member with its fraction dropped, clamped to [minimum, maximum];
    // fallback when missing, not a number, or not finite.
    static juce::int64 wholeNumber (const juce::var& object, const char* key,
                                    juce::int64 fallback, juce::int64 minimum, juce::int64 maximum);

    // The avatar as the service sent it when it is a PNG or JPEG "data:" URL of
    // at most maxAvatarChars whose picture is at most maxAvatarSide pixels on
    // each side; otherwise empty. Only the image header is looked at.
    static juce::String avatar (const juce::var& object);

    static constexpr int maxAvatarChars = 512 * 1024;
    static constexpr int maxAvatarSide = 1024;

    // Text with control characters removed and cut to maxChars.
    static juce::String cleanText (const juce::String& text, int maxChars);

private:
    struct Shape
    {
        int deepest = 0;
        int longestDigitRun = 0;
    };
    static Shape scanShape (const std::string& body);
};
} // namespace kestrelix
