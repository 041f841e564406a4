#pragma once

namespace kestrelix
{
// Where talkback voice received by the network thread goes. The network
// sender calls pushVoice on its own thread; implementations hand the samples
// to the audio thread without locks.
class TalkbackSink
{
public:
    virtual ~TalkbackSink() = default;

    // Network thread. `samples` holds `count` mono samples at `sampleRate`.
    virtual void pushVoice (const float* samples, int count, double sampleRate) = 0;
};
} // namespace kestrelix
