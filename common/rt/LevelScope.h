#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrelix
{
// Level points for an editor's scope and the two peak meters, fed from a
// processor's audio. The audio thread writes them; the editor reads them on
// the message thread. Every shared value is an atomic, and the point counter
// is unsigned, so it wraps without undefined behaviour (2^32 is a multiple of
// the ring) and a read right after construction gives zeros instead of
// reading before the array.
class LevelScope
{
public:
    static constexpr int points = 512;

    LevelScope();

    // While audio is stopped (prepareToPlay): samples summarised per point,
    // max(16, rate / 750) (64 at 48 kHz).
    void prepare (double sampleRate) noexcept;
    int getDecimation() const noexcept { return decimation.load(); }

    // Audio thread: measures one block (right == left for mono) and raises
    // the peaks to the block's maxima.
    void process (const float* left, const float* right, int count) noexcept;

    // Any thread: the newest `count` points (at most `points`), oldest first.
    void read (float* destination, int count) const noexcept;

    // Any thread: the highest absolute sample since the last take, then 0.
    float takePeakLeft() noexcept { return peakLeft.exchange (0.0f); }
    float takePeakRight() noexcept { return peakRight.exchange (0.0f); }

private:
    static void raise (std::atomic<float>& peak, float value) noexcept;

    std::array<std::atomic<float>, points> scope;
    std::atomic<uint32_t> written { 0 };
    std::atomic<int> decimation { 64 };
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };
    int pending = 0; // audio thread: samples in the current point
    float pendingPeak = 0.0f;
};
} // namespace kestrelix
