#pragma once

#include <atomic>
#include <cstdint>

namespace kestrelix
{
// The level scope and the two peak meters fed from the Receiver's output.
// The audio thread writes, the editor reads; every shared value is atomic,
// and the point counter wraps harmlessly (2^32 is a multiple of the ring).
class OutputTap
{
public:
    static constexpr int kScopePoints = 512;

    // One scope point summarises sampleRate / 750 samples (at least 16).
    // While audio is stopped.
    void prepare (double sampleRate) noexcept;

    // Feeds one block; `right` is the left channel again for a mono output.
    // Audio thread.
    void tap (const float* left, const float* right, int count) noexcept;

    // The last `count` points (at most 512), oldest first. Any thread.
    void readScope (float* destination, int count) const noexcept;

    // Largest absolute sample since the last take, then 0. Any thread.
    float takePeakLeft() noexcept { return peakLeft.exchange (0.0f); }
    float takePeakRight() noexcept { return peakRight.exchange (0.0f); }

    int getDecimation() const noexcept { return decimation; }

private:
    static void raise (std::atomic<float>& peak, float value) noexcept;

    std::atomic<float> scope[kScopePoints] {};
    std::atomic<uint32_t> scopeWrite { 0 };
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };
    int decimation = 64;
    int pointCount = 0;
    float pointPeak = 0.0f;
};
} // namespace kestrelix
