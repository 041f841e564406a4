#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrelix
{
// Received stereo frames between the engine's packet handler (the single
// writer) and the host's audio thread (the reader). Playback starts once the
// fill reaches `target`, skipping the oldest frames so that it starts at
// exactly the target; while playing, a fill that drifts more than `slack`
// above the target is trimmed back to it, and an overflow keeps the newest
// frames. A read that runs the ring dry while playing plays what is there,
// silence for the rest, and goes back to buffering, so that an outage or a
// Sender that falls behind costs one gap and never the latency itself.
//
// The ring's storage is allocated once, at construction, for the largest
// supported rate, so `prepare` only changes the ring's logical size and never
// frees memory the reader may be copying. The reader copies under `lock`; the
// writer first moves the read position past the slots it will overwrite,
// copies outside the lock into slots no reader can reach, then publishes the
// frames. A reader therefore never copies a slot that is being written.
class JitterBuffer
{
public:
    static constexpr double kMaxSampleRate = 384000.0;
    static constexpr double kMaxSeconds = 2.0;
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxCapacity = static_cast<int> (kMaxSampleRate * kMaxSeconds);

    JitterBuffer();
    ~JitterBuffer();

    // Sizes the ring for `seconds` at `sampleRate` (at least 1 frame, at most
    // kMaxCapacity), sets the slack to 0.15 s and empties it; the target is
    // kept. `channels` is clamped to 1..2. Writer side (engine thread or
    // packet callback), or the message thread while no writer runs.
    void prepare (double sampleRate, int channels, double seconds) noexcept;

    // Empties the ring and goes back to buffering. Writer side.
    void reset() noexcept;

    // Appends `count` interleaved frames (only the first `capacity` of them);
    // non-finite samples are stored as 0. Writer side.
    void write (const float* frames, int count) noexcept;

    // Appends `count` frames of silence. Writer side.
    void writeSilence (int count) noexcept;

    // Fills `destination` with exactly `count` frames and returns how many
    // came from the ring (the rest are zeros). While buffering it returns
    // silence until the fill reaches max(target, count). Audio thread.
    int read (float* destination, int count) noexcept;

    // Playing: playback has started and has not run dry since. Any thread.
    bool isPrimed() const noexcept;

    // The fill at which playback starts and to which drift is trimmed. The
    // store takes no lock. Any thread (the audio thread once per block).
    void setTarget (int frames) noexcept { target.store (frames, std::memory_order_relaxed); }
    int getTarget() const noexcept { return target.load (std::memory_order_relaxed); }

    // Frames waiting to be read, ring size and drift slack. Any thread.
    int getFill() const noexcept;
    int getCapacity() const noexcept;
    int getSlack() const noexcept;
    int getChannels() const noexcept;

private:
    // Writes the frames [start, start + count) of the ring from `source`
    // (nullptr: zeros), wrapping at the end.
    void store (int64_t start, const float* source, int count) noexcept;
    // Advances the read position for `count` new frames under the rules and
    // returns where they go; the frames are published by `publish`.
    int64_t reserve (int count, bool applyDrift) noexcept;
    void publish (int64_t end) noexcept;

    mutable juce::CriticalSection lock;
    std::unique_ptr<float[]> data;
    int64_t written = 0;
    int64_t readPosition = 0;
    std::atomic<int> target { 12000 };
    int channels = 2;
    int capacity = 0;
    int slack = 7200;
    bool buffering = true;

    JUCE_DECLARE_NON_COPYABLE (JitterBuffer)
};
} // namespace kestrelix
