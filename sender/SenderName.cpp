/*
 * Cleans names by dropping control characters, turning line breaks into spaces and capping the
 * length; advertised shortens a name further for the advertisement.
 */
#include "SenderName.h"

namespace kestrelix
{
namespace
{
    bool isControl (juce::juce_wchar c) noexcept
    {
        // C0 controls, DEL, and the C1 range 0x80 to 0x9f.
        return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    }
} // namespace

juce::String SenderName::clean (const juce::String& name)
{
    juce::String kept;
    kept.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Line breaks become spaces, so words on separate lines stay apart.
        if (c == '\r' || c == '\n')
            kept << ' ';
        else if (! isControl (c))
            kept << juce::String::charToString (c);
    }

    kept = kept.trim();
    if (kept.length() > maxLength)
        kept = kept.substring (0, maxLength).trim();
    return kept;
}

juce::String SenderName::advertised (const juce::String& name)
{
    return name.length() <= maxAdvertisedLength ? name : name.substring (0, maxAdvertisedLength).trim();
}
} // namespace kestrelix
