#include "JitterBuffer.h"

#include "common/rt/SampleKernels.h"

#include <algorithm>
#include <cstring>

namespace kestrelix
{
JitterBuffer::JitterBuffer()
    : data (new float[static_cast<size_t> (kMaxCapacity) * kMaxChannels]())
{
}

JitterBuffer::~JitterBuffer() = default;

void JitterBuffer::prepare (double sampleRate, int channelCount, double seconds) noexcept
{
    const double frames = seconds * sampleRate;
    int newCapacity = 1;
    if (frames >= static_cast<double> (kMaxCapacity))
        newCapacity = kMaxCapacity;
    else if (frames >= 2.0)
        newCapacity = static_cast<int> (frames);

    const double slackFrames = 0.15 * sampleRate;
    const int newSlack = slackFrames > 0.0 ? static_cast<int> (std::min (slackFrames, static_cast<double> (kMaxCapacity))) : 0;

    const juce::ScopedLock sl (lock);
    channels = juce::jlimit (1, kMaxChannels, channelCount);
    capacity = newCapacity;
    slack = newSlack;
    written = 0;
    readPosition = 0;
    buffering = true;
}

void JitterBuffer::reset() noexcept
{
    const juce::ScopedLock sl (lock);
    written = 0;
    readPosition = 0;
    buffering = true;
}

int64_t JitterBuffer::reserve (int count, bool applyDrift) noexcept
{
    const juce::ScopedLock sl (lock);
    const int64_t w = written;
    const int64_t fillAfter = (w - readPosition) + count;
    int64_t newRead = readPosition;

    if (applyDrift && ! buffering && fillAfter > static_cast<int64_t> (getTarget()) + slack)
        newRead = w + count - getTarget();
    if (fillAfter > capacity)
        newRead = w + count - capacity;

    // Until `publish`, the reader sees only [readPosition, w): the count slots
    // from w on are the writer's alone, because the fill never exceeds capacity.
    readPosition = newRead;
    return w;
}

void JitterBuffer::publish (int64_t end) noexcept
{
    const juce::ScopedLock sl (lock);
    written = end;
}

void JitterBuffer::store (int64_t start, const float* source, int count) noexcept
{
    const int cap = capacity; // only the writer side changes it
    const int ch = channels;
    int slot = static_cast<int> (start % cap);
    int done = 0;

    while (done < count)
    {
        const int run = std::min (count - done, cap - slot);
        float* out = data.get() + static_cast<size_t> (slot) * ch;
        const size_t samples = static_cast<size_t> (run) * ch;

        if (source == nullptr)
        {
            std::memset (out, 0, samples * sizeof (float));
        }
        else
        {
            copyFiniteOrZero (source + static_cast<size_t> (done) * ch, out, static_cast<int> (samples));
        }

        done += run;
        slot = 0;
    }
}

void JitterBuffer::write (const float* frames, int count) noexcept
{
    if (count <= 0 || frames == nullptr || capacity <= 0)
        return;

    const int m = std::min (capacity, count);
    const int64_t start = reserve (m, true);
    store (start, frames, m);
    publish (start + m);
}

void JitterBuffer::writeSilence (int count) noexcept
{
    if (count <= 0 || capacity <= 0)
        return;

    const int m = std::min (capacity, count);
    const int64_t start = reserve (m, false);
    store (start, nullptr, m);
    publish (start + m);
}

int JitterBuffer::read (float* destination, int count) noexcept
{
    if (count <= 0 || destination == nullptr)
        return 0;

    int k = 0;
    int ch = 2;
    {
        const juce::ScopedLock sl (lock);
        ch = channels;

        if (capacity > 0)
        {
            int64_t available = std::max<int64_t> (0, written - readPosition);

            // Playback (re)starts at the chosen latency: the oldest frames
            // are skipped so the fill is exactly the target, as the drift
            // rule trims. A read longer than the target keeps its own length
            // (up to the ring's size), or it would run dry on the read that
            // starts playback.
            const int64_t startFill = std::max<int64_t> (getTarget(), std::min (count, capacity));
            if (buffering && available >= startFill)
            {
                buffering = false;
                readPosition = written - startFill;
                available = startFill;
            }

            if (! buffering)
            {
                k = static_cast<int> (std::min<int64_t> (count, available));
                // Running dry while playing means the fill no longer covers
                // the latency: buffer again rather than play each late packet
                // as it arrives with a gap before it.
                if (k < count)
                    buffering = true;
                int slot = static_cast<int> (readPosition % capacity);
                int done = 0;

                while (done < k)
                {
                    const int run = std::min (k - done, capacity - slot);
                    std::memcpy (destination + static_cast<size_t> (done) * ch,
                                 data.get() + static_cast<size_t> (slot) * ch,
                                 static_cast<size_t> (run) * ch * sizeof (float));
                    done += run;
                    slot = 0;
                }

                readPosition += k;
            }
        }
    }

    std::memset (destination + static_cast<size_t> (k) * ch, 0,
                 static_cast<size_t> (count - k) * ch * sizeof (float));
    return k;
}

bool JitterBuffer::isPrimed() const noexcept
{
    const juce::ScopedLock sl (lock);
    return ! buffering;
}

int JitterBuffer::getFill() const noexcept
{
    const juce::ScopedLock sl (lock);
    return static_cast<int> (std::max<int64_t> (0, written - readPosition));
}

int JitterBuffer::getCapacity() const noexcept
{
    const juce::ScopedLock sl (lock);
    return capacity;
}

int JitterBuffer::getSlack() const noexcept
{
    const juce::ScopedLock sl (lock);
    return slack;
}

int JitterBuffer::getChannels() const noexcept
{
    const juce::ScopedLock sl (lock);
    return channels;
}
} // namespace kestrelix
