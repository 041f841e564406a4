#include "TakeRecorder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace kestrelix
{
TakeRecorder::TakeRecorder (Allocator a)
    : allocator (std::move (a))
{
    if (! allocator)
        allocator = [] (size_t floats)
        { return std::vector<float> (floats, 0.0f); };
}

uint64_t TakeRecorder::capacityFor (double sampleRate) noexcept
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto byTime = uint64_t (rate * maxSeconds);
    return std::max (std::min (byTime, maxFrames), uint64_t (rate));
}

void TakeRecorder::setSampleRate (double sampleRate) noexcept
{
    takeSampleRate.store (sampleRate > 0.0 ? sampleRate : 48000.0);
}

void TakeRecorder::shutOut() noexcept
{
    audioShutOut.store (true);
    for (int spins = 0; takeWriting.load(); ++spins)
    {
        if (spins < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void TakeRecorder::publish() noexcept
{
    framesVisible.store (takeWritten);
    capacityVisible.store (takeCapacity);
}

bool TakeRecorder::arm()
{
    const auto capacity = capacityFor (takeSampleRate.load());
    const auto floats = size_t (2 * capacity);
    message = {};

    // The allocation happens before the audio step is shut out, so a slow
    // 256 MB allocation never costs the audio thread a block.
    std::vector<float> fresh;
    bool allocated = true;
    const bool resize = takeBuffer.size() != floats; // stable: only this thread changes it
    if (resize)
    {
        try
        {
            fresh = allocator (floats);
            allocated = fresh.size() == floats;
        }
        catch (const std::bad_alloc&)
        {
            allocated = false;
        }
    }

    shutOut();
    if (resize)
        takeBuffer.swap (fresh); // a former buffer is freed below, outside the shut-out
    takeWritten = 0;
    takeActive = false;
    takeCapacity = allocated ? capacity : 0;
    state.store (allocated ? State::Armed : State::Idle);
    publish();
    letIn();

    if (! allocated)
        message = "Not enough memory to record a take.";
    return allocated;
}

void TakeRecorder::cancel()
{
    std::vector<float> released;
    shutOut();
    state.store (State::Idle);
    takeActive = false;
    takeCapacity = 0;
    takeWritten = 0;
    released.swap (takeBuffer);
    publish();
    letIn();
}

void TakeRecorder::discard()
{
    shutOut();
    takeActive = false;
    takeWritten = 0;
    state.store (takeCapacity > 0 ? State::Armed : State::Idle);
    publish();
    letIn();
}

bool TakeRecorder::keep (const Acceptor& accepts, Take& out)
{
    shutOut();
    const auto current = state.load();
    const bool hasTake = current == State::Recording || current == State::Finished;
    if (hasTake)
    {
        // Whatever happens next, this take is over.
        takeActive = false;
        state.store (State::Finished);
    }
    const auto frames = takeWritten;
    const auto rate = recordingRate;
    letIn();

    // Asked with the audio step let in again: the acceptor may take its time,
    // and a finished take no longer changes.
    if (! hasTake || (accepts && ! accepts (frames, rate)))
        return false;

    std::vector<float> moved;
    shutOut();
    if (state.load() != State::Finished || takeWritten != frames)
    {
        letIn(); // the acceptor changed the recorder: that take is gone
        return false;
    }
    moved.swap (takeBuffer);
    takeActive = false;
    takeCapacity = 0;
    takeWritten = 0;
    state.store (State::Idle);
    publish();
    letIn();

    moved.resize (size_t (2 * frames)); // shrinking never reallocates
    out.samples = std::make_shared<std::vector<float>> (std::move (moved));
    out.frames = frames;
    out.sampleRate = rate;
    return true;
}

void TakeRecorder::process (const float* interleaved, int frames, bool hasPosition, bool playing) noexcept
{
    // Idle (nothing armed) is the usual case and touches no take: only the
    // play state, which is this thread's own, is kept, without the handshake
    // below. Leaving Idle is the message thread's, made while this step is
    // shut out, so an Idle read here is never followed by take writes.
    if (state.load (std::memory_order_acquire) == State::Idle)
    {
        if (hasPosition)
            wasPlaying = playing;
        return;
    }

    // Announce the step first, then look whether the message thread holds the
    // take; together with its store-then-look this means that one of the two
    // always sees the other.
    takeWriting.store (true);
    if (audioShutOut.load())
    {
        takeWriting.store (false);
        return;
    }

    if (! hasPosition)
        playing = wasPlaying;

    const auto rate = takeSampleRate.load (std::memory_order_relaxed);
    if (state.load (std::memory_order_relaxed) == State::Armed && playing && ! wasPlaying)
    {
        takeWritten = 0;
        takeActive = true;
        recordingRate = rate; // the take's rate is the one it started at
        state.store (State::Recording, std::memory_order_relaxed);
    }
    wasPlaying = playing;

    if (state.load (std::memory_order_relaxed) == State::Recording)
    {
        // A re-prepare at another rate would splice two rates into one take.
        if (playing && takeActive && rate == recordingRate && frames > 0 && interleaved != nullptr)
        {
            const auto room = takeCapacity - std::min (takeWritten, takeCapacity);
            const auto count = std::min<uint64_t> (room, uint64_t (frames));
            if (count > 0)
                std::memcpy (takeBuffer.data() + 2 * takeWritten, interleaved, size_t (count) * 2 * sizeof (float));
            takeWritten += count;
            if (takeWritten >= takeCapacity)
                takeActive = false;
            framesVisible.store (takeWritten, std::memory_order_relaxed);
        }
        else if (! (playing && takeActive && rate == recordingRate))
        {
            takeActive = false;
            state.store (State::Finished, std::memory_order_relaxed);
        }
    }

    takeWriting.store (false);
}
} // namespace kestrelix
