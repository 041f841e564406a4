/*
 * Runs one metadata request at a time on a shared thread pool and hands the parsed sender name and
 * title back on the message thread. A Request holds the code, its HTTP client and a cancel flag,
 * and is shared by the fetcher's `running` slot and the Job that performs it. When the Job
 * finishes, it posts a message-thread call that clears `running` through `finished` and, unless
 * cancelled, invokes the callback. A fetch for another code while one runs is parked in
 * `pendingCode` and started from `finished`. The weak reference lets a delivery that arrives after
 * destruction do nothing.
 */
#include "LiveMetaFetcher.h"

#include "common/account/ServiceUrls.h"
#include "common/net/HttpClient.h"

#include <atomic>

namespace kestrelix
{
struct LiveMetaFetcher::Request
{
    juce::String code;
    HttpClient http;
    std::atomic<bool> cancelled { false };
    juce::ThreadPoolJob* job = nullptr; // owned by the pool while queued or running
};

class LiveMetaFetcher::Job : public juce::ThreadPoolJob
{
public:
    Job (std::shared_ptr<Request> requestToRun, juce::WeakReference<LiveMetaFetcher> ownerToTell)
        : juce::ThreadPoolJob ("live meta"), request (std::move (requestToRun)), owner (std::move (ownerToTell))
    {
    }

    JobStatus runJob() override
    {
        HttpRequest get;
        get.url = ServiceUrls::api ("/live/" + ServiceUrls::escape (request->code) + "/meta").toStdString();
        get.connectTimeoutMs = kConnectTimeoutMs;
        get.idleTimeoutMs = kConnectTimeoutMs;
        get.maxAnswerBytes = kMaxAnswerBytes;

        // The predicate tells the client to stop when the pool asks the job to exit or the request
        // has been cancelled.
        const auto answer = request->http.perform (get, [this]
                                                   { return shouldExit() || request->cancelled.load(); });
        // A status of 0 yields two empty strings; any other status, error codes included, has its
        // body parsed, so a non-JSON error page also comes out empty.
        const auto parsed = answer.status != 0 ? parseAnswer (juce::String::fromUTF8 (answer.body.data(), (int) answer.body.size()))
                                               : std::pair<juce::String, juce::String> {};

        // The lambda keeps the request and parsed pair by value, so it does not depend on the job
        // object, which the pool deletes after this returns. `finished` runs even for a cancelled
        // request, so a parked code still starts.
        juce::MessageManager::callAsync ([owner = owner, request = request, parsed]
                                         {
                                             if (auto* fetcher = owner.get())
                                             {
                                                 fetcher->finished (request);
                                                 if (! request->cancelled.load() && fetcher->onResult)
                                                     fetcher->onResult (request->code, parsed.first, parsed.second);
                                             } });
        return jobHasFinished;
    }

private:
    std::shared_ptr<Request> request;
    juce::WeakReference<LiveMetaFetcher> owner;
};

LiveMetaFetcher::LiveMetaFetcher (juce::ThreadPool& poolToUse, ResultCallback callback)
    : pool (poolToUse), onResult (std::move (callback))
{
}

LiveMetaFetcher::~LiveMetaFetcher()
{
    // The pending code is cleared first so that no delivery still reaching this object starts a
    // new request. Clearing the master reference afterwards makes later deliveries see a null
    // owner.
    pendingCode = {};
    if (running != nullptr)
    {
        running->cancelled = true;
        running->http.cancel();
        // The job ends within milliseconds of the cancel; its delivery finds
        // this object gone through the weak reference.
        pool.removeJob (running->job, true, 5000);
    }
    masterReference.clear();
}

void LiveMetaFetcher::fetch (const juce::String& code)
{
    if (code.isEmpty())
        return;

    if (running != nullptr)
    {
        // A live request for the same code is left alone. If that request was already cancelled,
        // the same code is parked and runs again after it.
        if (running->code == code && ! running->cancelled.load())
            return;

        // Only the latest parked code is kept. The running request is cancelled, and `finished`
        // starts this code once that request's delivery arrives.
        pendingCode = code;
        cancel();
        return;
    }

    start (code);
}

void LiveMetaFetcher::cancel()
{
    if (running == nullptr)
        return;

    running->cancelled = true;
    running->http.cancel();
}

void LiveMetaFetcher::start (const juce::String& code)
{
    running = std::make_shared<Request>();
    running->code = code;
    auto* job = new Job (running, juce::WeakReference<LiveMetaFetcher> (this));
    running->job = job;
    pool.addJob (job, true);
}

void LiveMetaFetcher::finished (const std::shared_ptr<Request>& request)
{
    // Deliveries for any request other than the current one are ignored, so they cannot clear a
    // newer request.
    if (request != running)
        return;

    running = nullptr;
    if (pendingCode.isNotEmpty())
    {
        const auto next = pendingCode;
        pendingCode = {};
        start (next);
    }
}

std::pair<juce::String, juce::String> LiveMetaFetcher::parseAnswer (const juce::String& body)
{
    const auto parsed = juce::JSON::parse (body);
    // Invalid JSON, an array or a bare value all give two empty strings.
    if (! parsed.isObject())
        return {};

    // A service may send a name or title that looks like a number as one;
    // it is still the text to show. Its text is as bounded as a string's,
    // both coming from the capped answer.
    auto text = [&parsed] (const char* member)
    {
        const auto value = parsed.getProperty (member, {});
        if (value.isString())
            return value.toString().trim();
        if (value.isInt() || value.isInt64() || value.isDouble())
            return value.toString();
        if (value.isBool())
            return juce::String (static_cast<bool> (value) ? "true" : "false");
        return juce::String();
    };
    return { text ("senderName"), text ("title") };
}
} // namespace kestrelix
