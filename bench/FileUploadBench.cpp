// The helper's file upload of a 50 MB file and of one at the account limit
// (500 MB) to the fake service on loopback, against curl posting the same form
// with the same file. Prints, per size, the time ratio to curl and the peak
// memory the upload adds, which must not grow with the file.
#include "UploadBenchSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace
{
using kestrelix::ListenLaterClient;
using namespace kestrelix::bench;

std::map<juce::int64, juce::File> files;
std::map<juce::int64, UploadFigures> figures;

juce::File fileOf (juce::int64 bytes)
{
    auto& file = files[bytes];
    if (file == juce::File())
    {
        file = service().folder().getChildFile ("bounce-" + juce::String (bytes) + ".wav");
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> block (1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (char) ((i * 131) & 0xff);
        for (juce::int64 left = bytes; fd >= 0 && left > 0; left -= (juce::int64) block.size())
            if (::write (fd, block.data(), (size_t) std::min (left, (juce::int64) block.size())) <= 0)
                break;
        // On disk before the first run: write-back must not land in anyone's timing.
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
    return file;
}

void clientUpload (benchmark::State& state)
{
    const auto bytes = state.range (0);
    const auto file = fileOf (bytes);
    auto& f = figures[bytes];
    const auto settings = signedInSettings();
    ListenLaterClient client (*settings);

    timeClientUploads (
        state, client, [&]
        { client.uploadFile (file, "", 7, "", "", false, false); },
        f);
}

void curlUpload (benchmark::State& state)
{
    const auto bytes = state.range (0);
    const auto file = fileOf (bytes);
    auto& f = figures[bytes];
    const auto args = curlPost ({ "title=" + file.getFileNameWithoutExtension().toStdString(),
                                  "expiry=7", "pin=", "message=", "burn=", "download=",
                                  "file=@" + file.getFullPathName().toStdString() + ";type=audio/wav;headers=\"Content-Transfer-Encoding: binary\"" });
    timeCurlUploads (state, args, f);
}

// The same form through the project's HTTP client alone, on this thread.
void httpClientOnly (benchmark::State& state)
{
    const auto file = fileOf (state.range (0));
    const auto request = fileUploadRequest (file, file.getFileName().toStdString());
    for (auto _ : state)
    {
        freshUploads();
        kestrelix::HttpClient http;
        if (http.perform (request).status != 200)
            state.SkipWithError ("post failed");
    }
}

constexpr juce::int64 fiftyMegabytes = 50 * 1048576LL;
constexpr juce::int64 accountLimit = 500 * 1048576LL;

BENCHMARK (httpClientOnly)->Arg (accountLimit)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (clientUpload)->Arg (fiftyMegabytes)->Arg (accountLimit)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (curlUpload)->Arg (fiftyMegabytes)->Arg (accountLimit)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    for (const auto& [bytes, f] : figures)
        if (f.clientRuns > 0 && f.curlRuns > 0)
            std::printf ("file %.0f MB: upload %.2f s, curl %.2f s: time ratio %.2f; peak memory added %.1f MB "
                         "(%.4f of the file)\n",
                         double (bytes) / 1048576.0, f.clientSeconds / f.clientRuns, f.curlSeconds / f.curlRuns,
                         (f.clientSeconds / f.clientRuns) / (f.curlSeconds / f.curlRuns),
                         double (f.peakGrowthKb) / 1024.0, double (f.peakGrowthKb) * 1024.0 / double (bytes));

    for (const auto& [bytes, file] : files)
        file.deleteFile();
    stopService();
    benchmark::Shutdown();
    return 0;
}
