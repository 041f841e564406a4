// A 10-minute take (48 kHz stereo) encoded and uploaded to the fake service on
// loopback, against curl posting the same WAV bytes as the same form. Prints
// the time ratio and the peak memory of the upload as a ratio to the take.
#include "common/account/TakeWavFile.h"

#include "UploadBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace
{
using kestrelix::ListenLaterClient;
using kestrelix::TakeWavFile;
using namespace kestrelix::bench;

constexpr juce::int64 takeFrames = 48000LL * 600;

struct Shared
{
    std::shared_ptr<std::vector<float>> take;
    juce::File wavCopy;
    UploadFigures figures;
};

Shared& shared()
{
    static Shared s;
    return s;
}

void setUp()
{
    auto& s = shared();
    if (s.take != nullptr)
        return;
    s.take = std::make_shared<std::vector<float>> ((size_t) takeFrames * 2);
    for (size_t i = 0; i < s.take->size(); ++i)
        (*s.take)[i] = float (0.8 * std::sin (double (i) * 0.0013));

    TakeWavFile wav (service().folder());
    wav.write (s.take->data(), (uint64_t) takeFrames, 48000.0);
    s.wavCopy = service().folder().getChildFile ("same-bytes.wav");
    wav.getFile().copyFileTo (s.wavCopy);
}

void clientUpload (benchmark::State& state)
{
    setUp();
    auto& s = shared();
    const auto settings = signedInSettings();
    ListenLaterClient::Limits limits;
    limits.tempFolder = service().folder();
    ListenLaterClient client (*settings, limits);

    timeClientUploads (
        state, client, [&]
        { client.saveSnapshot (s.take, takeFrames, 48000.0, "bench", ""); },
        s.figures);
}

void curlUpload (benchmark::State& state)
{
    setUp();
    auto& s = shared();
    const auto args = curlPost ({ "title=bench", "message=", "expiry=7", "pin=", "origin=take",
                                  "file=@" + s.wavCopy.getFullPathName().toStdString() + ";type=audio/wav" });
    timeCurlUploads (state, args, s.figures);
}

// The encoding alone, to tell it apart from the transfer.
void encodeOnly (benchmark::State& state)
{
    setUp();
    auto& s = shared();
    for (auto _ : state)
    {
        TakeWavFile wav (service().folder());
        if (wav.write (s.take->data(), (uint64_t) takeFrames, 48000.0) != TakeWavFile::Outcome::Written)
            state.SkipWithError ("encoding failed");
    }
}

// The same bytes through the project's HTTP client alone.
void httpClientOnly (benchmark::State& state)
{
    setUp();
    const auto request = fileUploadRequest (shared().wavCopy, "x.wav");
    for (auto _ : state)
    {
        service().control ("reset");
        kestrelix::HttpClient http;
        if (http.perform (request).status != 200)
            state.SkipWithError ("post failed");
    }
}

BENCHMARK (httpClientOnly)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (encodeOnly)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (clientUpload)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (curlUpload)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto& f = shared().figures;
    if (f.clientRuns > 0 && f.curlRuns > 0)
    {
        const double takeKb = double (takeFrames) * 2 * sizeof (float) / 1024.0;
        std::printf ("take: %.1f MB; encode+upload %.2f s, curl %.2f s: time ratio %.2f\n",
                     takeKb / 1024.0, f.clientSeconds / f.clientRuns, f.curlSeconds / f.curlRuns,
                     (f.clientSeconds / f.clientRuns) / (f.curlSeconds / f.curlRuns));
        // The take is resident before the save starts (the recorder filled it);
        // what the upload adds on top of it is its own cost.
        std::printf ("peak memory of the upload: the take + %.1f MB: ratio %.3f (process resident before: %.1f MB)\n",
                     double (f.peakGrowthKb) / 1024.0, (takeKb + double (f.peakGrowthKb)) / takeKb,
                     double (f.residentBeforeKb) / 1024.0);
    }
    stopService();
    benchmark::Shutdown();
    return 0;
}
