/*
 * Drives ListenLaterClient::signIn against the fake service, which plays a per-test plan of
 * browser steps against the client's loopback callback. setPlan hands the service a token and
 * steps, runSignIn waits for the client to return to Idle, and browserResults reads back what the
 * fake browser received for each step. The tests check the stored token, a single identity ping,
 * the callback address and its nonce, the status and Content-Length of answer pages, port
 * fallback, the wait deadline, and that a studio link with shell characters reaches neither the
 * page nor an opened URL.
 */
#include "AccountTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrelix::test
{
namespace
{
    // Builds one plan step. data and ms are only set when non-empty or positive, so a step like
    // "follow" carries only its kind.
    juce::var step (const juce::String& kind, const juce::String& data = {}, int ms = 0)
    {
        auto* s = new juce::DynamicObject();
        s->setProperty ("kind", kind);
        if (data.isNotEmpty())
            s->setProperty ("data", data);
        if (ms > 0)
            s->setProperty ("ms", ms);
        return juce::var (s);
    }

    // A raw step whose bytes go out as separate pieces with gap_ms between them. This delivers one
    // request in several writes.
    juce::var splitStep (const juce::StringArray& pieces, int gapMs)
    {
        auto* s = new juce::DynamicObject();
        s->setProperty ("kind", "raw");
        juce::Array<juce::var> list;
        for (const auto& p : pieces)
            list.add (p);
        s->setProperty ("pieces", list);
        s->setProperty ("gap_ms", gapMs);
        return juce::var (s);
    }

    // Occupies a loopback port with a plain listening socket. It returns the descriptor, which the
    // caller must close, or -1 if bind or listen fails.
    int listenOn (int port)
    {
        // SOCK_CLOEXEC keeps the descriptor from passing across exec.
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1; // a previous test's connections may linger in TIME_WAIT
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0 || ::listen (fd, 1) != 0)
        {
            ::close (fd);
            return -1;
        }
        return fd;
    }

    // Content-Length of an HTTP answer against the bytes that followed the head.
    void expectConsistentLength (const juce::String& answer)
    {
        const auto headEnd = answer.indexOf ("\r\n\r\n");
        // An answer without the blank line after its head fails here.
        ASSERT_GT (headEnd, 0);
        const auto length = answer.fromFirstOccurrenceOf ("Content-Length: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
        // Counts the body in UTF-8 bytes, since Content-Length is in bytes. A body holding one
        // two-byte character must state 2, not 1.
        EXPECT_EQ (length.getLargeIntValue(), (juce::int64) answer.substring (headEnd + 4).getNumBytesAsUTF8());
    }
} // namespace

class SignInTest : public AccountTest
{
protected:
    // Sends the token the service hands back, together with the browser steps, through the
    // "signin" control.
    bool setPlan (const juce::String& token, const juce::Array<juce::var>& plan)
    {
        auto* s = new juce::DynamicObject();
        s->setProperty ("token", token);
        s->setProperty ("plan", plan);
        return service->control ("signin", juce::var (s));
    }

    juce::Array<juce::var> browserResults()
    {
        const auto opened = service->controlGet ("opened");
        // An absent "results" field gives an empty array instead of a null dereference.
        return opened["results"].getArray() != nullptr ? *opened["results"].getArray() : juce::Array<juce::var>();
    }

    // The fake browser reports each step after reading its answer, which can
    // come just after the client has finished.
    juce::Array<juce::var> browserResultsOnceThere (int count)
    {
        pumpUntil ([&]
                   { return browserResults().size() >= count; },
                   5000);
        return browserResults();
    }

    // signIn returns while still SigningIn, so the result only arrives as messages are pumped. The
    // default waits up to 20 s for Idle.
    void runSignIn (ListenLaterClient& client, int timeoutMs = 20000)
    {
        client.signIn();
        EXPECT_EQ (client.getState(), ClientState::SigningIn);
        ASSERT_TRUE (pumpUntil ([&]
                                { return client.getState() == ClientState::Idle; },
                                timeoutMs));
    }
};

TEST_F (SignInTest, HappyPathStoresTheTokenAndChecksIdentityOnce)
{
    // An older token is stored first, to prove that sign-in replaces it.
    storeToken ("tok-old-000000");
    ASSERT_TRUE (setPlan ("tok-fresh-123456", { step ("follow") }));
    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, fastLimits());

    runSignIn (client);
    EXPECT_EQ (client.getStatusMessage(), "Signed in.");
    EXPECT_EQ (tokenInFile(), "tok-fresh-123456");

    // The email arrives after the identity check. The extra 300 ms then gives any second ping the
    // chance to show up.
    ASSERT_TRUE (pumpUntil ([&]
                            { return client.getEmail().isNotEmpty(); },
                            5000));
    pumpFor (300);
    const auto pings = service->requestsTo ("GET", "/api/ping");
    ASSERT_EQ (pings.size(), 1);
    EXPECT_EQ (pings[0]["headers"]["Authorization"].toString(), "Bearer tok-fresh-123456");

    // The page was asked with the callback address alone, which carries a
    // fresh nonce; the service sent the browser back to it with the token only.
    const auto pages = service->requestsTo ("GET", "/apps/kestrelix/auth");
    ASSERT_EQ (pages.size(), 1);
    auto* query = pages[0]["query"].getDynamicObject();
    ASSERT_NE (query, nullptr);
    // The callback address must be the only query parameter.
    EXPECT_EQ (query->getProperties().size(), 1);
    const auto callback = pages[0]["query"]["cb"][0].toString();
    EXPECT_TRUE (callback.startsWith ("http://127.0.0.1:" + juce::String (callbackPortBase()) + "/cb/")) << callback;
    // The nonce must be exactly 32 lowercase hex characters.
    EXPECT_TRUE (callback.fromLastOccurrenceOf ("/", false, false).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (callback.fromLastOccurrenceOf ("/", false, false).length(), 32);

    // The browser got the success page, with the studio link from the service.
    const auto results = browserResultsOnceThere (1);
    ASSERT_EQ (results.size(), 1);
    const auto answer = results[0]["answer"].toString();
    EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK\r\n"));
    expectConsistentLength (answer);
    EXPECT_TRUE (answer.contains ("You're signed in"));
    // The link carries "st-" plus the new token, and the POST below shows it was asked for with
    // the new account token.
    EXPECT_TRUE (answer.contains ("href='https://" + service->host() + "/studio#t=st-tok-fresh-123456'"));
    EXPECT_EQ (service->requestsTo ("POST", "/api/studio-link")[0]["headers"]["Authorization"].toString(),
               "Bearer tok-fresh-123456");

    // A second sign-in of the same client gets a different nonce.
    ASSERT_TRUE (setPlan ("tok-fresh-654321", { step ("follow") }));
    runSignIn (client);
    EXPECT_EQ (client.getStatusMessage(), "Signed in.");
    const auto again = service->requestsTo ("GET", "/apps/kestrelix/auth");
    ASSERT_EQ (again.size(), 2);
    EXPECT_NE (again[0]["query"]["cb"][0].toString(), again[1]["query"]["cb"][0].toString());
}

TEST_F (SignInTest, HostileCallbacksStoreNothingAndTheWaitGoesOn)
{
    // The five raw steps are each wrong in one way: a path without the nonce, the nonce with extra
    // digits, a POST, the callback under another path, and bytes that are not an HTTP request.
    // Then comes a silent connection for 1500 ms, and finally the real callback, split mid-word.
    const juce::Array<juce::var> plan {
        step ("raw", "GET /cb?token=evil-token-0001 HTTP/1.1\r\nHost: x\r\n\r\n"),
        step ("raw", "GET {cb}0000?token=evil-token-0002 HTTP/1.1\r\n\r\n"),
        step ("raw", "POST {cb}?token=evil-token-0003 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
        step ("raw", "GET /other{cb}?token=evil-token-0004 HTTP/1.1\r\n\r\n"),
        step ("raw", "\x16\x03\x01 not http at all\r\n\r\n"),
        step ("silent", {}, 1500),
        // The real callback, arriving in two pieces.
        splitStep ({ "GET {cb}?tok", "en={token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" }, 150),
    };
    ASSERT_TRUE (setPlan ("tok-good-000042", plan));

    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, fastLimits());
    runSignIn (client);

    EXPECT_EQ (client.getStatusMessage(), "Signed in.");
    EXPECT_EQ (tokenInFile(), "tok-good-000042");

    const auto results = browserResultsOnceThere (plan.size());
    ASSERT_EQ (results.size(), plan.size());
    // Every malformed request is answered with a 400 page whose length matches its body, while the
    // wait carries on.
    for (int i = 0; i < 5; ++i)
    {
        const auto answer = results[i]["answer"].toString();
        EXPECT_TRUE (answer.startsWith ("HTTP/1.1 400 Bad Request\r\n")) << i;
        EXPECT_TRUE (answer.contains ("Sign-in didn't complete")) << i;
        expectConsistentLength (answer);
    }
    EXPECT_TRUE (results[5]["answer"].toString().contains ("400 Bad Request")); // timed out, then refused
    EXPECT_TRUE (results[6]["answer"].toString().startsWith ("HTTP/1.1 200 OK"));
}

TEST_F (SignInTest, OnlyBadCallbacksEndInFailureAtTheDeadline)
{
    // Only a bad callback is ever sent. With signInWaitMs at 2500, the deadline falls well inside
    // the 8000 ms that runSignIn waits.
    ASSERT_TRUE (setPlan ("tok-unused-0000", { step ("raw", "GET /cb?token=evil-token-0001 HTTP/1.1\r\n\r\n") }));
    storeToken ("tok-kept-000000");
    SettingsFile settings (settingsFolder);
    auto limits = fastLimits();
    limits.signInWaitMs = 2500;
    ListenLaterClient client (settings, limits);

    runSignIn (client, 8000);
    EXPECT_EQ (client.getStatusMessage(), "Sign-in didn't finish. Try again.");
    // A failed sign-in keeps the token that was already stored.
    EXPECT_EQ (tokenInFile(), "tok-kept-000000");
}

TEST_F (SignInTest, TakenPortsMoveToTheNext)
{
    const int first = callbackPortBase() + 20;
    // Takes the first two ports of the range, so the client must settle on first + 2.
    const int a = listenOn (first), b = listenOn (first + 1);
    ASSERT_GE (a, 0);
    ASSERT_GE (b, 0);

    ASSERT_TRUE (setPlan ("tok-port-000001", { step ("follow") }));
    SettingsFile settings (settingsFolder);
    auto limits = fastLimits();
    limits.firstCallbackPort = first;
    ListenLaterClient client (settings, limits);
    runSignIn (client);

    EXPECT_EQ (tokenInFile(), "tok-port-000001");
    const auto pages = service->requestsTo ("GET", "/apps/kestrelix/auth");
    ASSERT_EQ (pages.size(), 1);
    EXPECT_TRUE (pages[0]["query"]["cb"][0].toString().startsWith ("http://127.0.0.1:" + juce::String (first + 2) + "/cb/"));

    // With every port taken no page opens and the sign-in fails at once.
    const int c = listenOn (first + 2);
    // With the range narrowed to first..first+2 and all three taken, the sign-in must fail without
    // asking for the page.
    limits.callbackPortCount = 3;
    ListenLaterClient blocked (settings, limits);
    runSignIn (blocked, 3000);
    EXPECT_EQ (blocked.getStatusMessage(), "Sign-in didn't finish. Try again.");
    // Still one: the earlier sign-in's request only.
    EXPECT_EQ (service->requestsTo ("GET", "/apps/kestrelix/auth").size(), 1);

    ::close (a);
    ::close (b);
    ::close (c);
}

TEST_F (SignInTest, ALinkWithShellCharactersIsNeverPassedOn)
{
    const auto marker = service->folder().getChildFile ("ran");
    // If this link were ever run through a shell, the command substitution would create the "ran"
    // file in the service folder.
    const auto hostile = "https://" + service->host() + "/studio#t=x'$(touch " + marker.getFullPathName() + ")'\"`id`";
    ASSERT_TRUE (service->script ("POST", "/api/studio-link", 200, juce::JSON::toString (juce::var ([&]
                                                                                                    { auto* o = new juce::DynamicObject(); o->setProperty ("url", hostile); return o; }())),
                                  0));
    ASSERT_TRUE (setPlan ("tok-shell-000001", { step ("follow") }));

    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, fastLimits());
    runSignIn (client);
    EXPECT_EQ (tokenInFile(), "tok-shell-000001");

    // The success page links to the plain studio instead.
    const auto answer = browserResultsOnceThere (1)[0]["answer"].toString();
    // The success page drops the scripted link entirely and points at the plain studio address.
    EXPECT_FALSE (answer.contains ("$("));
    EXPECT_TRUE (answer.contains ("href='https://" + service->host() + "/studio'")) << answer;

    // Opening the studio falls back to the plain address, without the token.
    client.openStudioInBrowser ({});
    ASSERT_TRUE (pumpUntil ([&]
                            { return openedUrls().size() == 2; },
                            5000));
    EXPECT_EQ (openedUrls()[1], "https://" + service->host() + "/studio");
    // Waits a little longer before checking that no "ran" file appeared.
    pumpFor (500);
    EXPECT_FALSE (marker.exists());
}
} // namespace kestrelix::test
