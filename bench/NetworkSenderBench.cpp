// CPU of the Sender's network thread while it streams 48 kHz stereo in real
// time to 1, 16 and 64 subscribers on loopback, one of them the relay (which
// gets the sealed copy). Reported as a percentage of one core.
#include "sender/NetworkSender.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
double threadCpuSeconds (pthread_t thread)
{
    clockid_t clock {};
    timespec now {};
    if (pthread_getcpuclockid (thread, &clock) != 0 || clock_gettime (clock, &now) != 0)
        return 0.0;
    return double (now.tv_sec) + double (now.tv_nsec) * 1.0e-9;
}

void BM_NetworkSenderStreaming (benchmark::State& state)
{
    const auto subscriberCount = int (state.range (0));
    kestrelix::AudioRingBuffer ring;
    kestrelix::NetworkSender sender;
    ring.prepare (48000.0);
    sender.setSource (&ring);
    sender.setSampleRate (48000.0);
    if (! sender.bind (0))
    {
        state.SkipWithError ("bind failed");
        return;
    }

    std::vector<std::unique_ptr<kestrelix::UdpSocket>> peers;
    for (int i = 0; i < subscriberCount; ++i)
    {
        peers.push_back (std::make_unique<kestrelix::UdpSocket>());
        peers.back()->bindToLoopback (0);
    }
    sender.setRelay ("127.0.0.1", peers[0]->getBoundPort(), "kvoxa-benchmrk");
    sender.start();
    const kestrelix::Ipv4Endpoint target { 0x7f000001u, uint16_t (sender.getBoundPort()) };
    const uint8_t keep[] = { 'K', 'E', 'E', 'P' };
    for (auto& peer : peers)
        peer->send (target, keep, 4);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    std::vector<float> block (2 * 128, 0.25f);
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        // One second of audio at 48 kHz, delivered in real time.
        const auto startWall = std::chrono::steady_clock::now();
        const auto startCpu = threadCpuSeconds (pthread_t (sender.getThreadId()));
        for (int b = 0; b < 375; ++b)
        {
            ring.write (block.data(), 128);
            std::this_thread::sleep_until (startWall + std::chrono::microseconds (long (b + 1) * 2667));
        }
        cpu += threadCpuSeconds (pthread_t (sender.getThreadId())) - startCpu;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - startWall).count();
    }
    sender.stop();
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["subscribers"] = subscriberCount;
}
BENCHMARK (BM_NetworkSenderStreaming)->Arg (1)->Arg (16)->Arg (64)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
