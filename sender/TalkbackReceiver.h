#pragma once

#include "common/rt/TalkbackQueue.h"
#include "common/rt/TalkbackSink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrelix
{
// Carries talkback voice from the network thread to the audio thread: it is
// converted to the host rate by linear interpolation and queued in the shared
// talkback queue (about one second), which plays once 40 ms (or one block, if
// longer) are waiting. active() tells the audio path to duck the program.
//
// The queue is allocated once for the largest supported rate; prepare() only
// raises resets that each side acknowledges at its next call, so neither ever
// sees memory being replaced.
class TalkbackReceiver : public TalkbackSink
{
public:
    // A 32-bit millisecond counter; tests inject their own.
    using MillisecondClock = std::function<uint32_t()>;

    static constexpr uint32_t activeForMs = 250;
    static constexpr int chunkSamples = 2048;

    explicit TalkbackReceiver (MillisecondClock clock = {});
    ~TalkbackReceiver() override = default;

    // Message thread (prepareToPlay): host rate (48000 when not above 0),
    // capacity max(4096, rate) samples, threshold 40 ms; empties the FIFO.
    void prepare (double sampleRate) noexcept;
    // Empties the FIFO and restarts the interpolation. Any thread.
    void reset() noexcept;

    // Network thread.
    void pushVoice (const float* samples, int count, double sampleRate) override;

    // Audio thread: fills `count` samples (zeros while nothing is ready);
    // true when voice was copied.
    bool read (float* destination, int count) noexcept;
    // Audio thread (any thread): voice arrived within the last 250 ms.
    bool active() const noexcept;

    double getRate() const noexcept { return rate.load(); }
    int getPrimeThreshold() const noexcept { return primeThreshold.load(); }

private:
    uint32_t nowMs() const noexcept;
    MillisecondClock clock;
    std::atomic<double> rate { 48000.0 };
    std::atomic<int> primeThreshold { 0 };
    TalkbackQueue queue;

    // Producer (network thread) state, restarted through producerReset.
    std::atomic<bool> producerReset { false };
    double readPosition = 0.0;
    float lastSample = 0.0f;
    std::array<float, chunkSamples> chunk {};

    std::atomic<uint32_t> lastPushMs { 0 };
    std::atomic<bool> ready { false };
};
} // namespace kestrelix
