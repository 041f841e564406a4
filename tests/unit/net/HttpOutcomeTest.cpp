/*
 * Checks mapHttpOutcome, which turns the flags and libcurl codes recorded for one transfer into
 * the status, cancelled flag, error text and body of an HttpResponse. Each case starts from a
 * response whose body already holds text. That makes it visible that the body is cleared whenever
 * no status is reported.
 */
#include "common/net/HttpOutcome.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    struct OutcomeCase
    {
        const char* name;
        HttpOutcome outcome;
        int status;
        bool cancelled;
        std::string error;
    };

    // The outcome of a transfer that ran to its end with the given libcurl code and HTTP status.
    HttpOutcome finishedWith (CURLcode code, long status = 0)
    {
        HttpOutcome o;
        o.finished = true;
        o.transferCode = code;
        o.httpStatus = status;
        return o;
    }

    // Only the multi-interface code is set, and finished stays false.
    HttpOutcome multiFailed (CURLMcode code)
    {
        HttpOutcome o;
        o.multiCode = code;
        return o;
    }
} // namespace

// Each way a transfer ends becomes one answer: a status only for a clean
// finish, otherwise status 0, no body and the error that really ended it.
TEST (HttpOutcome, EachEndingReportsWhatEndedIt)
{
    HttpOutcome stopped;
    stopped.stopped = true;
    HttpOutcome idle;
    idle.idle = true;
    // The overflow flag is set alongside the write error it triggers, and the expected text is the
    // overflow's.
    auto overflowed = finishedWith (CURLE_WRITE_ERROR);
    overflowed.overflowed = true;

    const OutcomeCase cases[] = {
        { "clean finish", finishedWith (CURLE_OK, 201), 201, false, "" },
        { "error status is still an answer", finishedWith (CURLE_OK, 404), 404, false, "" },
        { "stopped", stopped, 0, true, "cancelled" },
        { "idle", idle, 0, false, "timed out" },
        { "overflow wins over the write error it caused", overflowed, 0, false, "answer too large" },
        { "transfer error", finishedWith (CURLE_COULDNT_CONNECT), 0, false, curl_easy_strerror (CURLE_COULDNT_CONNECT) },
        { "failed multi perform", multiFailed (CURLM_OUT_OF_MEMORY), 0, false, curl_multi_strerror (CURLM_OUT_OF_MEMORY) },
        { "failed multi add", multiFailed (CURLM_BAD_EASY_HANDLE), 0, false, curl_multi_strerror (CURLM_BAD_EASY_HANDLE) },
        { "no result at all", HttpOutcome {}, 0, false, "transfer ended without a result" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpResponse response;
        response.body = "partial answer";
        mapHttpOutcome (c.outcome, response);

        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.cancelled, c.cancelled);
        EXPECT_EQ (response.error, c.error);
        // The body survives only when a status is reported; a zero status means the partial body
        // was cleared.
        EXPECT_EQ (response.body.empty(), c.status == 0);
    }
}

// A failed multi call must never read as libcurl's text for success.
TEST (HttpOutcome, FailedMultiCallIsNeverNoError)
{
    HttpResponse response;
    mapHttpOutcome (multiFailed (CURLM_INTERNAL_ERROR), response);
    EXPECT_EQ (response.status, 0);
    EXPECT_FALSE (response.error.empty());
    // Comparing against the CURLE_OK text catches a failed multi call being reported with
    // libcurl's success message.
    EXPECT_NE (response.error, curl_easy_strerror (CURLE_OK));
}
} // namespace kestrelix
