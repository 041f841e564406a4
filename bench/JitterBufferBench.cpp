// Cost of the jitter buffer's two sides: one 128-frame packet write (the
// engine thread) and one 128-frame block read (the audio thread).

#include "receiver/JitterBuffer.h"

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK_MAIN();
