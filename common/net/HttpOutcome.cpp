#include "HttpOutcome.h"

#include <curl/curl.h>

namespace kestrelix
{
void mapHttpOutcome (const HttpOutcome& outcome, HttpResponse& response)
{
    const auto fail = [&response] (bool cancelled, std::string error)
    {
        response.status = 0;
        response.cancelled = cancelled;
        response.error = std::move (error);
        response.body.clear();
    };

    if (outcome.stopped)
        return fail (true, "cancelled");

    if (outcome.idle)
        return fail (false, "timed out");

    if (outcome.overflowed)
        return fail (false, "answer too large");

    // A failed multi call ends the loop before any transfer result exists:
    // its own code says what went wrong.
    if (outcome.multiCode != CURLM_OK)
        return fail (false, curl_multi_strerror (static_cast<CURLMcode> (outcome.multiCode)));

    if (! outcome.finished)
        return fail (false, "transfer ended without a result");

    if (outcome.transferCode != CURLE_OK)
        return fail (false, curl_easy_strerror (static_cast<CURLcode> (outcome.transferCode)));

    response.status = static_cast<int> (outcome.httpStatus);
}
} // namespace kestrelix
