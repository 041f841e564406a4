#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrelix::test
{
// A host play head whose transport the test starts and stops.
class TransportPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }

    bool playing = false;
};
} // namespace kestrelix::test
