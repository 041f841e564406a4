#pragma once

#include "HttpClient.h"

namespace kestrelix
{
// How one transfer ended, as the transfer loop saw it, before it becomes an
// HttpResponse. Codes are libcurl's CURLcode and CURLMcode values.
struct HttpOutcome
{
    bool stopped = false;    // cancel() or shouldStop() ended it
    bool idle = false;       // nothing moved for the idle time-out
    bool overflowed = false; // the answer outgrew maxAnswerBytes
    bool finished = false;   // libcurl reported the transfer done
    int transferCode = 0;    // the finished transfer's CURLcode
    int multiCode = 0;       // a failed curl_multi_* call's CURLMcode, else 0
    long httpStatus = 0;     // the answer's status line, when finished cleanly
};

// Turns an outcome into the caller's answer: a status only for a clean
// finish, otherwise status 0, no body, and the error that really ended it.
// `response.body` holds what arrived; it is cleared on any failure.
void mapHttpOutcome (const HttpOutcome& outcome, HttpResponse& response);
} // namespace kestrelix
