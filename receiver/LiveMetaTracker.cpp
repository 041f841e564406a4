/*
 * Turns each timer tick into a possible metadata request, resets all state on disconnect or a new
 * code, and keeps only answers for the current code.
 */
#include "LiveMetaTracker.h"

namespace kestrelix
{
juce::String LiveMetaTracker::tick (bool connected, const juce::String& joinCode)
{
    if (! connected || joinCode.isEmpty())
    {
        if (code.isNotEmpty())
            *this = {};
        return {};
    }

    if (joinCode != code)
    {
        *this = {};
        code = joinCode;
        return code;
    }

    // The post-increment compares the old value, so with 300 the code is asked again on the 300th
    // tick after the last request.
    if (name.isEmpty() && retry++ >= kRetryTicks - 1)
    {
        retry = 0;
        return code;
    }

    return {};
}

bool LiveMetaTracker::apply (const juce::String& answerCode, const juce::String& answerName,
                             const juce::String& answerTitle)
{
    if (answerCode.isEmpty() || answerCode != code)
        return false;

    name = answerName.trim();
    title = answerTitle.trim();
    return true;
}
} // namespace kestrelix
