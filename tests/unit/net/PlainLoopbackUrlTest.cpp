// Which plain-http addresses may carry the account token, and how file names
// go into a part header.
#include "common/net/HttpClient.h"

#include <gtest/gtest.h>

using namespace kestrelix;

TEST (PlainLoopbackUrl, OnlyLoopbackHostsPass)
{
    struct Case
    {
        const char* url;
        bool loopback;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8080/api/upload", true },
        { "http://127.0.0.1/api/upload", true },
        { "http://localhost:9/x?y=1", true },
        { "http://[::1]:8443/upload", true },
        { "http://127.0.0.1", true },
        { "http://127.0.0.1@evil.example/api/upload", false },
        { "http://evil.example:80@127.0.0.1/api/upload", false },
        { "http://127.0.0.1.evil.example/api/upload", false },
        { "http://localhost.evil.example/", false },
        { "http://[::1]evil/", false },
        { "http://127.0.0.1:80a/", false },
        { "http://127.0.0.1:123456/", false },
        { "http://10.0.0.1/", false },
        { "https://127.0.0.1/", false },
        { "HTTP://127.0.0.1/", false },
        { "http://127.0.0.1/\r\nX: y", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isLoopbackHttpUrl (c.url), c.loopback) << c.url;
}

// Only the double quote, CR and LF are percent-encoded, byte for byte in order (\r\n becomes
// %0D%0A); UTF-8, shell-like text and an existing %22 are left unchanged.
TEST (PartHeaderFileName, QuoteAndLineBreaksAreEscaped)
{
    EXPECT_EQ (quotedFileName ("mix \"final\".wav"), "mix %22final%22.wav");
    EXPECT_EQ (quotedFileName ("a\r\nb\n\r.wav"), "a%0D%0Ab%0A%0D.wav");
    EXPECT_EQ (quotedFileName ("plain $(x) \xc3\xa9.wav"), "plain $(x) \xc3\xa9.wav");
    EXPECT_EQ (quotedFileName ("100%22.wav"), "100%22.wav");
}
