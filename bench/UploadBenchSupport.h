#pragma once

// What the upload benchmarks share: the fake service they post to, a signed-in
// client's settings, the timed runs of a client's upload and of curl posting
// the same form, and the process's memory figures.
#include "common/account/ListenLaterClient.h"
#include "common/net/HttpClient.h"
#include "tests/integration/account/FakeWebService.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrelix::bench
{
inline const char* const benchToken = "tok-bench-0001";

// JUCE and the fake web service on loopback, started on first use; main
// stops them after the runs with stopService().
struct ServiceHolder
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<test::FakeWebService> service;
};

inline ServiceHolder& serviceHolder()
{
    static ServiceHolder holder;
    return holder;
}

inline test::FakeWebService& service()
{
    auto& h = serviceHolder();
    if (h.service == nullptr)
    {
        h.juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        h.service = std::make_unique<test::FakeWebService>();
    }
    return *h.service;
}

inline void stopService()
{
    auto& h = serviceHolder();
    h.service.reset();
    h.juce.reset();
}

// Forgets what the service received, so each run starts from an empty store.
inline void freshUploads()
{
    auto& s = service();
    s.control ("reset");
    s.uploads().deleteRecursively();
    s.uploads().createDirectory();
}

// The client's settings under the service's folder, signed in.
inline std::unique_ptr<SettingsFile> signedInSettings()
{
    auto settings = std::make_unique<SettingsFile> (service().folder().getChildFile ("settings"));
    settings->write ([] (SettingsFile::Values& v)
                     { v["listenLaterToken"] = benchToken; });
    return settings;
}

// Runs the message loop until client has finished its upload.
inline void waitIdle (const ListenLaterClient& client)
{
    while (client.getState() != ClientState::Idle)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// The upload of file alone through the project's HTTP client, as the
// service's upload address takes it.
inline HttpRequest fileUploadRequest (const juce::File& file, const std::string& fileName)
{
    HttpRequest request;
    request.method = "POST";
    request.url = ("https://" + service().host() + "/api/upload").toStdString();
    request.bearer = benchToken;
    MultipartPart part;
    part.name = "file";
    part.filePath = file.getFullPathName().toStdString();
    part.fileName = fileName;
    part.contentType = "audio/wav";
    request.parts.push_back (part);
    return request;
}

// curl posting form (each "name=value" or "file=@path;...") to the service's
// upload address with the bench token.
inline std::vector<std::string> curlPost (const std::vector<std::string>& form)
{
    const auto ca = juce::String (std::getenv ("SSL_CERT_FILE"));
    std::vector<std::string> args = { "/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", ca.toStdString(),
                                      "-H", std::string ("Authorization: Bearer ") + benchToken };
    for (const auto& field : form)
    {
        args.push_back ("-F");
        args.push_back (field);
    }
    args.push_back (("https://" + service().host() + "/api/upload").toStdString());
    return args;
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:").
inline long statusKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key));
    return 0;
}

// Starts the high-water mark of the resident set afresh.
inline void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// What a benchmark's timed runs add up.
struct UploadFigures
{
    double clientSeconds = 0.0, curlSeconds = 0.0;
    int clientRuns = 0, curlRuns = 0;
    long peakGrowthKb = 0;     // the most one client run added to the peak resident set
    long residentBeforeKb = 0; // resident at the start of the last client run
};

// Times each run of the client's upload, started by startUpload, until the
// client is idle again, after a fresh store.
template <typename StartUpload>
void timeClientUploads (benchmark::State& state, ListenLaterClient& client, StartUpload&& startUpload,
                        UploadFigures& figures)
{
    for (auto _ : state)
    {
        freshUploads();
        const auto before = statusKb ("VmRSS:");
        resetPeak();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        startUpload();
        waitIdle (client);
        figures.clientSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ++figures.clientRuns;
        figures.peakGrowthKb = std::max (figures.peakGrowthKb, statusKb ("VmHWM:") - before);
        figures.residentBeforeKb = before;
        if (client.getLastLink().isEmpty())
            state.SkipWithError ("upload failed");
    }
}

// Runs argv (argv[0] a full path) to its end; true when it exited with 0.
inline bool runToEnd (std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    int status = -1;
    if (posix_spawn (&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    waitpid (child, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Times each run of curl with args, after a fresh store.
inline void timeCurlUploads (benchmark::State& state, const std::vector<std::string>& args, UploadFigures& figures)
{
    for (auto _ : state)
    {
        freshUploads();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ran = runToEnd (args);
        figures.curlSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ++figures.curlRuns;
        if (! ran)
            state.SkipWithError ("curl failed");
    }
}
} // namespace kestrelix::bench
