// The helper's file upload of a 50 MB file and of one at the account limit
// (500 MB) to the fake service on loopback, against curl posting the same form
// with the same file. Prints, per size, the time ratio to curl and the peak
// memory the upload adds, which must not grow with the file.
#include "common/account/ListenLaterClient.h"
#include "common/net/HttpClient.h"
#include "tests/integration/account/FakeWebService.h"

#include "UploadBenchSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using kestrelix::ClientState;
using kestrelix::ListenLaterClient;
using kestrelix::SettingsFile;
using kestrelix::bench::resetPeak;
using kestrelix::bench::statusKb;
using kestrelix::test::FakeWebService;

struct Figures
{
    double clientSeconds = 0.0, curlSeconds = 0.0;
    int clientRuns = 0, curlRuns = 0;
    long peakGrowthKb = 0;
};

struct Shared
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<FakeWebService> service;
    std::map<juce::int64, juce::File> files;
    std::map<juce::int64, Figures> figures;
};

Shared& shared()
{
    static Shared s;
    return s;
}

juce::File fileOf (juce::int64 bytes)
{
    auto& s = shared();
    if (s.service == nullptr)
    {
        s.juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        s.service = std::make_unique<FakeWebService>();
    }
    auto& file = s.files[bytes];
    if (file == juce::File())
    {
        file = s.service->folder().getChildFile ("bounce-" + juce::String (bytes) + ".wav");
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

void freshUploads()
{
    auto& s = shared();
    s.service->control ("reset");
    s.service->uploads().deleteRecursively();
    s.service->uploads().createDirectory();
}

void clientUpload (benchmark::State& state)
{
    const auto bytes = state.range (0);
    const auto file = fileOf (bytes);
    auto& s = shared();
    auto& f = s.figures[bytes];
    SettingsFile settings (s.service->folder().getChildFile ("settings"));
    settings.write ([] (SettingsFile::Values& v)
                    { v["listenLaterToken"] = "tok-bench-0001"; });
    ListenLaterClient client (settings);

    for (auto _ : state)
    {
        freshUploads();
        const auto before = statusKb ("VmRSS:");
        resetPeak();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.uploadFile (file, "", 7, "", "", false, false);
        while (client.getState() != ClientState::Idle)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        f.clientSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ++f.clientRuns;
        f.peakGrowthKb = std::max (f.peakGrowthKb, statusKb ("VmHWM:") - before);
        if (client.getLastLink().isEmpty())
            state.SkipWithError ("upload failed");
    }
}

void curlUpload (benchmark::State& state)
{
    const auto bytes = state.range (0);
    const auto file = fileOf (bytes);
    auto& s = shared();
    auto& f = s.figures[bytes];
    const auto url = "https://" + s.service->host() + "/api/upload";
    const auto ca = juce::String (std::getenv ("SSL_CERT_FILE"));
    std::vector<std::string> args = { "/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", ca.toStdString(),
                                      "-H", "Authorization: Bearer tok-bench-0001",
                                      "-F", "title=" + file.getFileNameWithoutExtension().toStdString(),
                                      "-F", "expiry=7", "-F", "pin=", "-F", "message=", "-F", "burn=", "-F", "download=",
                                      "-F", "file=@" + file.getFullPathName().toStdString() + ";type=audio/wav;headers=\"Content-Transfer-Encoding: binary\"",
                                      url.toStdString() };
    for (auto _ : state)
    {
        freshUploads();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ran = kestrelix::bench::runToEnd (args);
        f.curlSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ++f.curlRuns;
        if (! ran)
            state.SkipWithError ("curl failed");
    }
}

// The same form through the project's HTTP client alone, on this thread.
void httpClientOnly (benchmark::State& state)
{
    const auto bytes = state.range (0);
    const auto file = fileOf (bytes);
    kestrelix::HttpRequest request;
    request.method = "POST";
    request.url = ("https://" + shared().service->host() + "/api/upload").toStdString();
    request.bearer = "tok-bench-0001";
    kestrelix::MultipartPart part;
    part.name = "file";
    part.filePath = file.getFullPathName().toStdString();
    part.fileName = file.getFileName().toStdString();
    part.contentType = "audio/wav";
    request.parts.push_back (part);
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

    auto& s = shared();
    for (const auto& [bytes, f] : s.figures)
        if (f.clientRuns > 0 && f.curlRuns > 0)
            std::printf ("file %.0f MB: upload %.2f s, curl %.2f s: time ratio %.2f; peak memory added %.1f MB "
                         "(%.4f of the file)\n",
                         double (bytes) / 1048576.0, f.clientSeconds / f.clientRuns, f.curlSeconds / f.curlRuns,
                         (f.clientSeconds / f.clientRuns) / (f.curlSeconds / f.curlRuns),
                         double (f.peakGrowthKb) / 1024.0, double (f.peakGrowthKb) * 1024.0 / double (bytes));

    for (const auto& [bytes, file] : s.files)
        file.deleteFile();
    s.service.reset();
    s.juce.reset();
    benchmark::Shutdown();
    return 0;
}
