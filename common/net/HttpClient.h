#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrelix
{
struct HttpOutcome;

// One part of a multipart form: a text field, or a file streamed from disk.
struct MultipartPart
{
    std::string name;
    std::string value;       // the field's text (ignored when filePath is set)
    std::string filePath;    // streamed from disk, never loaded whole
    std::string fileName;    // the file name announced to the server
    std::string contentType; // for files, e.g. "audio/wav"
};

struct HttpRequest
{
    std::string method = "GET";       // GET, POST or PATCH
    std::string url;                  // https:// only (see allowLoopbackHttp)
    bool allowLoopbackHttp = false;   // also http:// to this machine's loopback
    std::string bearer;               // "Authorization: Bearer " + bearer when not empty
    std::string body;                 // for POST and PATCH without parts
    std::string contentType;          // header for body, when not empty
    std::vector<MultipartPart> parts; // a multipart POST when not empty
    int connectTimeoutMs = 15000;
    int idleTimeoutMs = 15000; // no byte in either direction for this long ends the transfer
    size_t maxAnswerBytes = 256 * 1024;
    // Fraction 0..1 of the request body sent so far (pool thread).
    std::function<void (double)> onSendProgress;
};

struct HttpResponse
{
    int status = 0;   // 0: no usable HTTP answer (refused, timed out, cancelled, too large)
    std::string body; // the answer as sent, also for error statuses
    // The status line that came, also when the answer then failed (too large,
    // cut off, stalled, cancelled); 0 when none came.
    int statusLine = 0;
    bool cancelled = false;
    std::string error; // what went wrong when status is 0
    // The whole request body left this machine. With status 0 the server may
    // still have taken the request whole, only its answer was lost.
    bool bodySent = false;
};

// The project's one HTTPS client (libcurl). Certificate verification is always
// on; SSL_CERT_FILE names the trusted CAs when set. Redirects are not followed,
// answers are capped, and a transfer ends within a few milliseconds of cancel().
// One object runs one transfer at a time.
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();

    // Runs the request to its end (any thread, blocking). shouldStop is polled
    // during the transfer; returning true ends it like cancel().
    HttpResponse perform (const HttpRequest& request, const std::function<bool()>& shouldStop = {});

    // Ends the running transfer, if any, and makes the next perform() end at
    // once until reset() (any thread).
    void cancel();

    // Allows transfers again after cancel() (any thread).
    void reset();

private:
    // Runs one prepared transfer on the multi handle until it finishes, is
    // stopped, goes idle or a multi call fails. Handles are CURLM* and CURL*.
    HttpOutcome runTransfer (void* multi, void* easy,
                             const std::chrono::steady_clock::time_point& lastMovement,
                             int idleTimeoutMs, const std::function<bool()>& stopWanted);

    std::atomic<bool> cancelRequested { false };
    std::mutex multiLock;        // guards activeMulti against cancel() from other threads
    void* activeMulti = nullptr; // the running transfer's CURLM*

    HttpClient (const HttpClient&) = delete;
    HttpClient& operator= (const HttpClient&) = delete;
};

// True when text can go into an HTTP header value (no control characters).
bool isSafeHeaderValue (const std::string& text);

// True for http:// to 127.0.0.1, localhost or [::1] (any port), without user
// information that could name another host.
bool isLoopbackHttpUrl (const std::string& url);

// A file name as it goes between the quotes of a part header: quote, CR and LF
// become %22, %0D and %0A, so a name can neither end the header nor add one.
std::string quotedFileName (const std::string& name);
} // namespace kestrelix
