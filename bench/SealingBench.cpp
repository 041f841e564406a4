// Cost of sealing: seal + open of one 128-frame audio packet against a plain
// copy of the same packet, the work a Sender and a Receiver do per packet
// without a key.

#include "common/protocol/Sealing.h"
#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace kestrelix;

constexpr int plainPayloadBytes = 8 * kFramesPerPacket;

struct AudioPacketFixture
{
    StreamKey key = deriveKey ("kvoxa-abcdefgh", 14);
    std::array<uint8_t, kHeaderBytes> header {};
    std::vector<float> samples = std::vector<float> (2 * kFramesPerPacket);

    AudioPacketFixture()
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float> (i % 97) / 97.0f - 0.5f;

        auto h = makeAudioHeader (48000.0, 0, kFramesPerPacket);
        h.flags = kFlagSealed;
        writeHeader (h, header.data());
    }
};

void sealAndOpenAudioPacket (benchmark::State& state)
{
    AudioPacketFixture fixture;
    std::vector<uint8_t> sealed (kSealedAudioPacketBytes - kHeaderBytes);
    std::vector<uint8_t> opened (plainPayloadBytes);
    const auto* plain = reinterpret_cast<const uint8_t*> (fixture.samples.data());

    for (auto _ : state)
    {
        const int n = sealPayload (fixture.key, fixture.header.data(), plain, plainPayloadBytes, sealed.data());
        const bool ok = openPayload (fixture.key, fixture.header.data(), sealed.data(), n, opened.data(),
                                     plainPayloadBytes);
        if (! ok)
        {
            state.SkipWithError ("sealed packet did not open");
            break;
        }
        benchmark::DoNotOptimize (opened.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * plainPayloadBytes);
}
BENCHMARK (sealAndOpenAudioPacket);

void plainCopyAudioPacket (benchmark::State& state)
{
    AudioPacketFixture fixture;
    std::vector<uint8_t> packet (kAudioPacketBytes);
    std::vector<uint8_t> copy (kAudioPacketBytes);
    auto h = makeAudioHeader (48000.0, 0, kFramesPerPacket);
    buildPacket (h, fixture.samples.data(), nullptr, packet.data());

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (packet.data());
        std::memcpy (copy.data(), packet.data(), packet.size());
        benchmark::DoNotOptimize (copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * plainPayloadBytes);
}
BENCHMARK (plainCopyAudioPacket);

// Shows the usual console table and keeps each benchmark's time per iteration.
class RememberingReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the figures usually end up in logs.
    RememberingReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        // With repetitions the median stands for the benchmark; otherwise its one run.
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || ! (median || run.run_type == Run::RT_Iteration))
                continue;

            const auto& name = run.run_name.function_name;
            if (median || medians.count (name) == 0)
                nanosecondsPerIteration[name] = run.GetAdjustedRealTime();
            if (median)
                medians.insert (name);
        }

        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nanosecondsPerIteration;

private:
    std::set<std::string> medians;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RememberingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto& times = reporter.nanosecondsPerIteration;
    const auto sealed = times.find ("sealAndOpenAudioPacket");
    const auto plain = times.find ("plainCopyAudioPacket");
    if (sealed != times.end() && plain != times.end() && plain->second > 0.0)
        std::printf ("seal+open / plain copy ratio: %.1f\n", sealed->second / plain->second);

    return 0;
}
