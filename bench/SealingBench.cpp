// Cost of sealing: seal + open of one 128-frame audio packet against a plain
// copy of the same packet, the work a Sender and a Receiver do per packet
// without a key.

#include "PlainCopyRatio.h"

#include "common/protocol/Sealing.h"
#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace
{
using namespace kestrelix;

// Two channels of 4-byte floats per frame, so a 128-frame packet gives 1024 payload bytes, the
// same bytes the seal reads and the copy is credited with.
constexpr int plainPayloadBytes = 8 * kFramesPerPacket;

// Both benchmarks build this fixture, so the seal and the copy work on identical samples.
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
        // The sealed flag goes into the header before it is written out, because seal and open are
        // both handed these same header bytes and the header must not change between them.
        h.flags = kFlagSealed;
        writeHeader (h, header.data());
    }
};

void sealAndOpenAudioPacket (benchmark::State& state)
{
    AudioPacketFixture fixture;
    // Room for a whole sealed packet without its header, which is where sealPayload writes.
    std::vector<uint8_t> sealed (kSealedAudioPacketBytes - kHeaderBytes);
    std::vector<uint8_t> opened (plainPayloadBytes);
    const auto* plain = reinterpret_cast<const uint8_t*> (fixture.samples.data());

    for (auto _ : state)
    {
        // The length sealPayload returns is the one openPayload is given, so open reads exactly
        // what was sealed.
        const int n = sealPayload (fixture.key, fixture.header.data(), plain, plainPayloadBytes, sealed.data());
        const bool ok = openPayload (fixture.key, fixture.header.data(), sealed.data(), n, opened.data(),
                                     plainPayloadBytes);
        // A packet that fails to open ends the run with an error, so no figure is reported for a
        // broken round trip.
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
    // The copy moves the whole unsealed packet, header included, as a Receiver would get it.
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
    // The same byte count as the seal benchmark, so the two bytes-per-second figures compare
    // directly.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * plainPayloadBytes);
}
BENCHMARK (plainCopyAudioPacket);
} // namespace

int main (int argc, char** argv)
{
    // After the runs, prints the seal+open time per iteration over the plain copy's.
    return kestrelix::bench::PlainCopyRatio::run (argc, argv, "plainCopyAudioPacket",
                                                  { { "sealAndOpenAudioPacket", "seal+open" } });
}
