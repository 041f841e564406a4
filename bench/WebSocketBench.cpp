// Packets through the relay WebSocket client from the local TLS fake: how many
// per second it delivers, and how long a packet takes from the fake's send to
// the client's onBinary at the stream's own pace.
#include "common/seams/WebSocketClient.h"
#include "tests/unit/websocket/WsServerProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <time.h>
#include <vector>

namespace
{
using kestrelix::WebSocketClient;
using kestrelix::test::testCertificates;
using kestrelix::test::WsServerProcess;

constexpr int sealedPacketBytes = 20 + 40 + 8 * 128;

int64_t monotonicNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return int64_t (now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Collects arrivals from onBinary (the client's I/O thread).
struct Arrivals
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> delaysNs;
    int64_t firstNs = 0;
    int64_t lastNs = 0;
    std::size_t wanted = 0;

    void arrive (const uint8_t* data, int length)
    {
        const auto now = monotonicNanoseconds();
        int64_t sentNs = 0;
        if (length >= 8)
            std::memcpy (&sentNs, data, sizeof (sentNs));

        const std::lock_guard<std::mutex> guard (lock);
        if (delaysNs.empty())
            firstNs = now;
        lastNs = now;
        delaysNs.push_back (now - sentNs);
        if (delaysNs.size() >= wanted)
            changed.notify_all();
    }

    bool waitForAll (std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, limit, [this]
                                 { return delaysNs.size() >= wanted; });
    }
};

bool streamFromFake (benchmark::State& state, int count, int intervalUs, Arrivals& arrivals)
{
    const auto& certificates = testCertificates();
    WsServerProcess server;
    if (certificates.directory.empty()
        || ! server.start ({ "--scenario", "stream", "--count", std::to_string (count), "--size",
                             std::to_string (sealedPacketBytes), "--interval-us", std::to_string (intervalUs),
                             "--cert", certificates.pem ("trusted", "server.pem"),
                             "--key", certificates.pem ("trusted", "server-key.pem") }))
    {
        state.SkipWithError ("the WebSocket fake did not start");
        return false;
    }

    arrivals.wanted = static_cast<std::size_t> (count);
    arrivals.delaysNs.reserve (arrivals.wanted);

    WebSocketClient client;
    client.onBinary = [&arrivals] (const uint8_t* data, int length)
    { arrivals.arrive (data, length); };
    if (! client.connect ("wss://127.0.0.1:" + std::to_string (server.port()) + "/ws?c=bench")
        || ! arrivals.waitForAll (std::chrono::seconds (60)))
    {
        state.SkipWithError ("the stream did not arrive");
        return false;
    }

    client.close();
    return true;
}

// Throughput: the fake sends as fast as it can; the figure is bounded by the
// Python sender as much as by the client.
void BM_WebSocketReceiveRate (benchmark::State& state)
{
    const int count = static_cast<int> (state.range (0));
    for (auto _ : state)
    {
        Arrivals arrivals;
        if (! streamFromFake (state, count, 0, arrivals))
            return;

        state.SetIterationTime (double (arrivals.lastNs - arrivals.firstNs) / 1e9);
        state.SetItemsProcessed (state.items_processed() + count);
    }
    state.counters["packets_per_s"] = benchmark::Counter (double (state.items_processed()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_WebSocketReceiveRate)->Arg (20000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// Delay: one packet every 128 frames at 48 kHz (2667 us), from the fake's send
// (its clock stamp in the packet) to onBinary.
void BM_WebSocketDeliveryDelay (benchmark::State& state)
{
    const int count = static_cast<int> (state.range (0));
    std::vector<int64_t> all;
    for (auto _ : state)
    {
        Arrivals arrivals;
        if (! streamFromFake (state, count, 2667, arrivals))
            return;
        state.SetIterationTime (double (arrivals.lastNs - arrivals.firstNs) / 1e9);
        all.insert (all.end(), arrivals.delaysNs.begin(), arrivals.delaysNs.end());
    }

    if (all.empty())
        return;

    std::sort (all.begin(), all.end());
    double sum = 0;
    for (auto delay : all)
        sum += double (delay);
    state.counters["mean_delay_us"] = sum / double (all.size()) / 1e3;
    state.counters["p50_delay_us"] = double (all[all.size() / 2]) / 1e3;
    state.counters["p99_delay_us"] = double (all[all.size() * 99 / 100]) / 1e3;
    state.counters["max_delay_us"] = double (all.back()) / 1e3;
}
BENCHMARK (BM_WebSocketDeliveryDelay)->Arg (1000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

BENCHMARK_MAIN();
