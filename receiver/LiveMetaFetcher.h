#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace kestrelix
{
// Fetches a live stream's sender name and title from the web service on a
// pool thread, one request at a time. Answers are capped, and they are handed
// back with the code they were asked for, so the caller can drop an answer for
// a stream it has moved on from. Destroying the fetcher cancels the request
// and waits for it: no result reaches a caller that is gone.
class LiveMetaFetcher
{
public:
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;
    static constexpr int kConnectTimeoutMs = 10000;

    // Message thread; `code`, sender name and title, each trimmed (empty on
    // any failure).
    using ResultCallback = std::function<void (const juce::String& code, const juce::String& name,
                                               const juce::String& title)>;

    LiveMetaFetcher (juce::ThreadPool& pool, ResultCallback onResult);
    ~LiveMetaFetcher();

    // Asks for the code's metadata. While a request runs, a request for the
    // same code is ignored and one for another code cancels it and follows it.
    void fetch (const juce::String& code);

    // Ends the running request, if any; its result is not delivered.
    void cancel();

    bool isBusy() const noexcept { return running != nullptr; }

    // "senderName" and "title" of a metadata answer as text: strings trimmed,
    // numbers and true/false as their text, anything else (an object, an
    // array, null, a missing member) empty; both empty for anything that is
    // not such an object. Any thread.
    static std::pair<juce::String, juce::String> parseAnswer (const juce::String& body);

private:
    struct Request;
    class Job;

    void start (const juce::String& code);
    void finished (const std::shared_ptr<Request>& request);

    juce::ThreadPool& pool;
    ResultCallback onResult;
    std::shared_ptr<Request> running;
    juce::String pendingCode;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LiveMetaFetcher)
    JUCE_DECLARE_NON_COPYABLE (LiveMetaFetcher)
};
} // namespace kestrelix
