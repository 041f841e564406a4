/*
 * Runs one HTTP request per perform call through libcurl's multi interface so it can be stopped
 * midway. perform refuses unsafe URLs and header values, then builds an easy handle whose body,
 * answer sink and progress watch live in a Transfer. runTransfer drives that handle until it
 * finishes, stops, fails or stays idle too long. The raw outcome goes to mapHttpOutcome with the
 * body, status and whether the whole body was sent. cancel may run on another thread: it sets a
 * flag that stays set until reset and wakes the active poll through activeMulti, which a mutex
 * guards.
 */
#include "HttpClient.h"

#include "HttpOutcome.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace kestrelix
{
namespace
{
    struct CurlGlobal
    {
        CurlGlobal() { curl_global_init (CURL_GLOBAL_DEFAULT); }
    };

    void ensureCurlGlobal()
    {
        // A function-local static, so curl_global_init runs once, on the first HttpClient, even
        // when several threads construct clients at once.
        static CurlGlobal global;
    }

    struct Progress
    {
        curl_off_t lastUp = 0, lastDown = 0;
        // The clock starts when the Transfer is built, so the idle timeout also covers connecting
        // before any byte moves.
        std::chrono::steady_clock::time_point lastMovement = std::chrono::steady_clock::now();
        const std::function<void (double)>* onSendProgress = nullptr;
        bool bodySent = false;
    };

    struct Sink
    {
        std::string* body = nullptr;
        size_t limit = 0;
        bool overflowed = false;
    };

    size_t writeAnswer (char* data, size_t size, size_t count, void* user)
    {
        auto& sink = *static_cast<Sink*> (user);
        const size_t bytes = size * count;

        // Returning fewer bytes than offered makes libcurl end the transfer with a write error,
        // and overflowed tells that case apart from other failures. For example, with a limit of
        // 1000 and 900 bytes stored, a 200-byte chunk overflows.
        if (sink.body->size() + bytes > sink.limit)
        {
            sink.overflowed = true;
            return 0; // aborts the transfer
        }

        sink.body->append (data, bytes);
        return bytes;
    }

    int onProgress (void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
    {
        (void) dlTotal;
        auto& progress = *static_cast<Progress*> (user);

        // Any change in either counter resets the idle clock that runTransfer checks.
        if (ulNow != progress.lastUp || dlNow != progress.lastDown)
        {
            progress.lastUp = ulNow;
            progress.lastDown = dlNow;
            progress.lastMovement = std::chrono::steady_clock::now();
        }

        // Marks the body as fully handed over even if the answer later fails.
        if (ulTotal > 0 && ulNow >= ulTotal)
            progress.bodySent = true;

        if (progress.onSendProgress != nullptr && *progress.onSendProgress && ulTotal > 0)
            (*progress.onSendProgress) ((double) ulNow / (double) ulTotal);

        // Returning 0 lets the transfer go on; stopping is left to runTransfer.
        return 0;
    }

    // Deleters so each libcurl object is freed on every return path of perform.
    struct EasyDeleter
    {
        void operator() (CURL* h) const { curl_easy_cleanup (h); }
    };
    struct MultiDeleter
    {
        void operator() (CURLM* h) const { curl_multi_cleanup (h); }
    };
    struct ListDeleter
    {
        void operator() (curl_slist* l) const { curl_slist_free_all (l); }
    };
    struct MimeDeleter
    {
        void operator() (curl_mime* m) const { curl_mime_free (m); }
    };

    bool isHttpsUrl (const std::string& url)
    {
        return url.rfind ("https://", 0) == 0;
    }

    // The counters as the transfer left them, also after a failure: a request
    // with a body whose every byte was written to the connection.
    bool wholeBodySent (CURL* h)
    {
        curl_off_t length = -1, sent = 0;
        if (curl_easy_getinfo (h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &length) != CURLE_OK
            || curl_easy_getinfo (h, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK)
            return false;
        // A request without a body, whose length is 0 or unknown, never counts as sent.
        return length > 0 && sent >= length;
    }

    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
    using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
    using MimeBody = std::unique_ptr<curl_mime, MimeDeleter>;

    // What a request needs from us while libcurl runs it.
    struct Transfer
    {
        Sink sink;
        Progress progress;
        HeaderList headers;
        MimeBody mime;
    };

    void appendHeader (HeaderList& headers, const std::string& line)
    {
        // curl_slist_append returns the new list head, so ownership passes out through the call
        // and back into the holder.
        headers.reset (curl_slist_append (headers.release(), line.c_str()));
    }

    // Options every request gets: the URL, TLS verification, no redirects,
    // the answer sink and the progress watch.
    void setUpHandle (CURL* h, const HttpRequest& request, bool plainLoopback, Transfer& transfer)
    {
        curl_easy_setopt (h, CURLOPT_URL, request.url.c_str());
        // Plain http is allowed only for a checked loopback URL. Redirects are not followed at
        // all, and the redirect protocol list holds only https.
        curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, plainLoopback ? "http" : "https");
        curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
        // Checks that the certificate matches the host name.
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals, since requests run on worker threads.
        curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
        // Only connecting has a fixed limit; the rest of the transfer is bounded by runTransfer's
        // idle timeout and stop checks.
        curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
        curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, writeAnswer);
        curl_easy_setopt (h, CURLOPT_WRITEDATA, &transfer.sink);
        curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt (h, CURLOPT_XFERINFODATA, &transfer.progress);

        // libcurl ignores SSL_CERT_FILE on its own; tests trust their CA through it.
        if (const char* caFile = std::getenv ("SSL_CERT_FILE"))
            if (*caFile != '\0')
                curl_easy_setopt (h, CURLOPT_CAINFO, caFile);

        if (! request.bearer.empty())
            appendHeader (transfer.headers, "Authorization: Bearer " + request.bearer);
    }

    // The multipart form, streaming file parts from disk. Empty on success,
    // else the error.
    std::string attachParts (CURL* h, const HttpRequest& request, Transfer& transfer)
    {
        // The form belongs to the Transfer, which lives until perform returns and so outlives the
        // transfer.
        transfer.mime.reset (curl_mime_init (h));

        for (const auto& part : request.parts)
        {
            curl_mimepart* p = curl_mime_addpart (transfer.mime.get());
            curl_mime_name (p, part.name.c_str());

            if (! part.filePath.empty())
            {
                if (curl_mime_filedata (p, part.filePath.c_str()) != CURLE_OK)
                    return "unreadable file";

                // quotedFileName keeps the name from closing the quoted field or breaking the
                // header line.
                curl_mime_filename (p, quotedFileName (part.fileName).c_str());
                // Announces the file's bytes as sent unchanged. A header of our
                // own, not curl_mime_encoder: libcurl pushes encoded parts
                // through a 256-byte buffer, one send per 256 bytes.
                curl_mime_headers (p, curl_slist_append (nullptr, "Content-Transfer-Encoding: binary"), 1);
            }
            else
            {
                // libcurl copies this data, so the part does not depend on the request's buffer.
                curl_mime_data (p, part.value.data(), part.value.size());
            }

            if (! part.contentType.empty())
                curl_mime_type (p, part.contentType.c_str());
        }

        curl_easy_setopt (h, CURLOPT_MIMEPOST, transfer.mime.get());
        return {};
    }

    // The request body and method. Empty on success, else the error.
    std::string attachBody (CURL* h, const HttpRequest& request, Transfer& transfer)
    {
        if (! request.parts.empty())
        {
            if (auto error = attachParts (h, request, transfer); ! error.empty())
                return error;
        }
        else if (request.method == "POST" || request.method == "PATCH")
        {
            // The size must be set before COPYPOSTFIELDS so the copy takes exactly this many
            // bytes, zero bytes included, rather than stopping at the first zero byte.
            curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
            curl_easy_setopt (h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());

            // A custom verb on a POST setup keeps the body; without it, PATCH would go out as
            // POST.
            if (request.method == "PATCH")
                curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, "PATCH");
        }
        else if (request.method != "GET")
        {
            // Any other method without parts is refused; when parts are present, the method is not
            // checked.
            return "unsupported method";
        }

        if (! request.contentType.empty())
            appendHeader (transfer.headers, "Content-Type: " + request.contentType);

        if (transfer.headers != nullptr)
            curl_easy_setopt (h, CURLOPT_HTTPHEADER, transfer.headers.get());

        return {};
    }
} // namespace

bool isSafeHeaderValue (const std::string& text)
{
    // Rejects control bytes, CR and LF among them, so a value can't end its header line and start
    // another; bytes from 0x80 upward pass.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

bool isLoopbackHttpUrl (const std::string& url)
{
    const std::string scheme = "http://";
    if (url.rfind (scheme, 0) != 0 || ! isSafeHeaderValue (url))
        return false;

    const auto rest = url.substr (scheme.size());
    const auto authority = rest.substr (0, rest.find_first_of ("/?#"));

    std::string host = authority, port;
    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            return false;
        host = authority.substr (0, close + 1);
        const auto after = authority.substr (close + 1);
        if (! after.empty() && after.front() != ':')
            return false;
        port = after.empty() ? std::string() : after.substr (1);
    }
    else if (const auto colon = authority.find (':'); colon != std::string::npos)
    {
        host = authority.substr (0, colon);
        port = authority.substr (colon + 1);
    }

    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    if (port.size() > 5)
        return false;

    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string quotedFileName (const std::string& name)
{
    std::string out;
    out.reserve (name.size());
    // Percent-encodes the quote, CR and LF; every other byte is copied unchanged.
    for (char c : name)
    {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

HttpClient::HttpClient()
{
    ensureCurlGlobal();
}

HttpClient::~HttpClient() = default;

void HttpClient::cancel()
{
    // The flag is set before the lock, so a runTransfer that has not yet published its handle
    // still sees it at its next check.
    cancelRequested = true;
    const std::lock_guard<std::mutex> lock (multiLock);

    // Under the lock the handle cannot be cleared while it is woken; the wakeup ends
    // curl_multi_poll's 50 ms wait at once.
    if (activeMulti != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (activeMulti));
}

void HttpClient::reset()
{
    // Until this runs, every perform after a cancel returns cancelled.
    cancelRequested = false;
}

HttpResponse HttpClient::perform (const HttpRequest& request, const std::function<bool()>& shouldStop)
{
    HttpResponse response;
    const auto stopWanted = [&]
    { return cancelRequested.load() || (shouldStop && shouldStop()); };

    // A stop wanted before the start costs no handle.
    if (stopWanted())
    {
        response.cancelled = true;
        response.error = "cancelled";
        return response;
    }

    // Loopback http needs both the request's opt-in and a URL that passes isLoopbackHttpUrl.
    const bool plainLoopback = request.allowLoopbackHttp && isLoopbackHttpUrl (request.url);

    if (! (isHttpsUrl (request.url) || plainLoopback) || ! isSafeHeaderValue (request.url)
        || ! isSafeHeaderValue (request.bearer) || ! isSafeHeaderValue (request.contentType))
    {
        response.error = "refused request";
        return response;
    }

    EasyHandle easy (curl_easy_init());
    // A fresh easy and multi handle for every request, so nothing is reused between calls.
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());

    if (easy == nullptr || multi == nullptr)
    {
        response.error = "no curl handle";
        return response;
    }

    Transfer transfer;
    transfer.sink = Sink { &response.body, request.maxAnswerBytes, false };
    // Points at the request's own callback, which lives as long as this call.
    transfer.progress.onSendProgress = &request.onSendProgress;

    setUpHandle (easy.get(), request, plainLoopback, transfer);

    if (auto error = attachBody (easy.get(), request, transfer); ! error.empty())
    {
        response.error = std::move (error);
        return response;
    }

    HttpOutcome outcome = runTransfer (multi.get(), easy.get(), transfer.progress.lastMovement,
                                       request.idleTimeoutMs, stopWanted);
    outcome.overflowed = transfer.sink.overflowed;

    long statusLine = 0;
    // The code is read even after a failure, for statusLine; httpStatus is set only when the
    // transfer ended cleanly.
    curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &statusLine);
    if (outcome.finished && outcome.transferCode == CURLE_OK)
        outcome.httpStatus = statusLine;

    mapHttpOutcome (outcome, response);
    // Either signal counts: the progress flag seen during the transfer or the final counters.
    response.bodySent = transfer.progress.bodySent || wholeBodySent (easy.get());
    response.statusLine = static_cast<int> (statusLine);
    return response;
}

HttpOutcome HttpClient::runTransfer (void* multiHandle, void* easyHandle,
                                     const std::chrono::steady_clock::time_point& lastMovement,
                                     int idleTimeoutMs, const std::function<bool()>& stopWanted)
{
    auto* multi = static_cast<CURLM*> (multiHandle);
    auto* easy = static_cast<CURL*> (easyHandle);
    HttpOutcome outcome;

    if (const auto added = curl_multi_add_handle (multi, easy); added != CURLM_OK)
    {
        outcome.multiCode = added;
        return outcome;
    }

    {
        const std::lock_guard<std::mutex> lock (multiLock);
        // Published only after the add, so cancel always wakes a multi that holds the transfer.
        activeMulti = multi;
    }

    while (! outcome.finished)
    {
        // Checked on every turn, so a stop is seen within one 50 ms poll.
        if (stopWanted())
        {
            outcome.stopped = true;
            break;
        }

        int running = 0;
        if (const auto performed = curl_multi_perform (multi, &running); performed != CURLM_OK)
        {
            outcome.multiCode = performed;
            break;
        }

        int queued = 0;
        // Drains every queued message; only a done message carries the result code.
        while (CURLMsg* message = curl_multi_info_read (multi, &queued))
            if (message->msg == CURLMSG_DONE)
            {
                outcome.transferCode = message->data.result;
                outcome.finished = true;
            }

        // A transfer libcurl stopped running without a done message counts as
        // finished with the code it holds (CURLE_OK).
        if (running == 0)
            outcome.finished = true;

        if (outcome.finished)
            break;

        // lastMovement refers to the Progress field that onProgress updates, so this measures the
        // time since bytes last moved. For example, with idleTimeoutMs at 30000 and nothing moving
        // for 31 s, the transfer ends as idle.
        if (std::chrono::steady_clock::now() - lastMovement > std::chrono::milliseconds (idleTimeoutMs))
        {
            outcome.idle = true;
            break;
        }

        // Short waits keep shouldStop() responsive; cancel() wakes the poll at once.
        curl_multi_poll (multi, nullptr, 0, 50, nullptr);
    }

    {
        const std::lock_guard<std::mutex> lock (multiLock);
        // Cleared before the handle is removed and before perform frees the multi, so cancel never
        // wakes a freed handle.
        activeMulti = nullptr;
    }
    curl_multi_remove_handle (multi, easy);
    return outcome;
}
} // namespace kestrelix
