#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrelix
{
// Records one take of the send copy while the host's transport plays: armed
// on the message thread, started by the next transport start, ended by the
// transport stop or a full buffer, then kept (handed over) or discarded
// (armed again).
//
// The audio step and the message thread never touch the take at the same
// time: every message-thread operation first shuts the audio step out (a
// sequentially consistent flag pair, so neither side misses the other) and
// waits for a running step to leave. The audio step never waits: while shut
// out it skips its block. The buffer is allocated only on the message thread.
class TakeRecorder
{
public:
    enum class State
    {
        Idle,
        Armed,
        Recording,
        Finished
    };

    // A kept take: interleaved stereo, exactly 2 x frames floats.
    struct Take
    {
        std::shared_ptr<std::vector<float>> samples;
        uint64_t frames = 0;
        double sampleRate = 0.0;
    };

    // Gives a zero-filled buffer of the given number of floats; may throw
    // std::bad_alloc. Tests inject a failing one.
    using Allocator = std::function<std::vector<float> (size_t floats)>;

    // Decides on the message thread whether a finished take may be handed
    // over (frames, rate); false keeps it here.
    using Acceptor = std::function<bool (uint64_t frames, double sampleRate)>;

    static constexpr uint64_t maxFrames = 32000000;
    static constexpr double maxSeconds = 720.0;

    explicit TakeRecorder (Allocator allocator = {});

    // Frames a take may hold at rate: min(rate x 720, 32,000,000), at least
    // one second. Any thread.
    static uint64_t capacityFor (double sampleRate) noexcept;

    // Host's thread, never during the audio step: the rate of the coming
    // blocks (48000 when not above 0).
    void setSampleRate (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return takeSampleRate.load(); }

    // Sizes the buffer for the current rate and arms. False when the buffer
    // could not be allocated: the recorder is then idle and getMessage says why.
    bool arm();
    // Back to idle; the buffer is freed.
    void cancel();
    // A finished or recording take is dropped and the recorder armed again
    // with the same buffer.
    void discard();
    // Hands the take over when there is one and accepts agrees: the buffer is
    // moved, not copied, and the recorder goes idle. Otherwise the take stays
    // here, finished, and nothing is lost.
    bool keep (const Acceptor& accepts, Take& out);

    // Audio thread: one block of the send copy (interleaved stereo). hasPosition
    // false means the host reported no play head: the previous play state holds.
    void process (const float* interleaved, int frames, bool hasPosition, bool playing) noexcept;

    // Any thread.
    State getState() const noexcept { return state.load(); }
    uint64_t getFramesWritten() const noexcept { return framesVisible.load(); }
    uint64_t getCapacity() const noexcept { return capacityVisible.load(); }
    // Message thread: why the last arm failed, empty otherwise.
    const juce::String& getMessage() const noexcept { return message; }

private:
    // Shuts the audio step out and waits until a running step has left.
    void shutOut() noexcept;
    void letIn() noexcept { audioShutOut.store (false); }
    void publish() noexcept;

    Allocator allocator;
    std::atomic<double> takeSampleRate { 48000.0 };
    std::atomic<State> state { State::Idle };
    std::atomic<bool> audioShutOut { false };
    std::atomic<bool> takeWriting { false };
    std::atomic<uint64_t> framesVisible { 0 }, capacityVisible { 0 };

    // Owned by whoever holds the take: the audio step while it runs, the
    // message thread while the step is shut out.
    std::vector<float> takeBuffer;
    uint64_t takeCapacity = 0;
    uint64_t takeWritten = 0;
    double recordingRate = 0.0;
    bool takeActive = false;
    bool wasPlaying = false;

    juce::String message;

    JUCE_DECLARE_NON_COPYABLE (TakeRecorder)
};
} // namespace kestrelix
