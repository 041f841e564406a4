// Cost of the jitter buffer's two sides: one 128-frame packet write (the
// engine thread) and one 128-frame block read (the audio thread), alone, in a
// tight race, and at the pace of a real session: the audio thread's time
// inside the buffer (waiting for the lock and holding it) while packets
// arrive at 375/s (one 48 kHz stream) or ten times that.

#include "receiver/JitterBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
void writeThenRead (benchmark::State& state)
{
    kestrelix::JitterBuffer buffer;
    buffer.prepare (48000.0, 2, 2.0);
    buffer.setTarget (256);
    std::vector<float> packet (256, 0.25f), block (256);
    for (auto _ : state)
    {
        buffer.write (packet.data(), 128);
        benchmark::DoNotOptimize (buffer.read (block.data(), 128));
    }
}
BENCHMARK (writeThenRead);

void readWhileWriting (benchmark::State& state)
{
    static kestrelix::JitterBuffer buffer;
    std::vector<float> frames (256, 0.25f);
    if (state.thread_index() == 0)
    {
        buffer.prepare (48000.0, 2, 2.0);
        buffer.setTarget (256);
    }
    for (auto _ : state)
    {
        if (state.thread_index() == 0)
            benchmark::DoNotOptimize (buffer.read (frames.data(), 128));
        else
            buffer.write (frames.data(), 128);
    }
}
BENCHMARK (readWhileWriting)->Threads (2);

double percentile (std::vector<double>& values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t> (fraction * double (values.size() - 1));
    std::nth_element (values.begin(), at, values.end());
    return *at;
}

// One iteration is one 128-frame audio block at 48 kHz (2.67 ms apart); a
// second thread writes 128-frame packets at state.range(0) per second.
void readAtAudioPaceWithPacedWriter (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto writesPerSecond = state.range (0);
    const auto blockPeriod = std::chrono::nanoseconds (1000000000LL * 128 / 48000);
    const auto writePeriod = std::chrono::nanoseconds (1000000000LL / writesPerSecond);

    kestrelix::JitterBuffer buffer;
    buffer.prepare (48000.0, 2, 2.0);
    buffer.setTarget (2400);
    std::atomic<bool> stop { false };
    std::vector<double> writeNs;
    writeNs.reserve (100000);

    std::thread writer ([&]
                        {
        std::vector<float> packet (256, 0.25f);
        for (auto next = Clock::now(); ! stop.load(); next += writePeriod)
        {
            const auto begun = Clock::now();
            buffer.write (packet.data(), 128);
            writeNs.push_back (double (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - begun).count()));
            std::this_thread::sleep_until (next);
        } });

    std::vector<float> block (256);
    std::vector<double> readNs;
    readNs.reserve (size_t (state.max_iterations));
    auto next = Clock::now();
    for (auto _ : state)
    {
        const auto begun = Clock::now();
        benchmark::DoNotOptimize (buffer.read (block.data(), 128));
        const auto took = Clock::now() - begun;
        state.SetIterationTime (std::chrono::duration<double> (took).count());
        readNs.push_back (double (std::chrono::duration_cast<std::chrono::nanoseconds> (took).count()));
        next += blockPeriod;
        std::this_thread::sleep_until (next);
    }
    stop = true;
    writer.join();

    state.counters["read_p50_ns"] = percentile (readNs, 0.5);
    state.counters["read_p99_ns"] = percentile (readNs, 0.99);
    state.counters["read_max_ns"] = percentile (readNs, 1.0);
    state.counters["write_p50_ns"] = percentile (writeNs, 0.5);
    state.counters["write_p99_ns"] = percentile (writeNs, 0.99);
}
BENCHMARK (readAtAudioPaceWithPacedWriter)->Arg (375)->Arg (3750)->Iterations (1500)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
