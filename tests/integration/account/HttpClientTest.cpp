/*
 * Integration tests for HttpClient against the fake service. They cover trust only in the
 * configured CA, refusal of plain http and injected headers, no redirects, capped answers, idle
 * timeout and prompt cancel, streamed multipart order, and whether a body went out. The fixture's
 * requestFor builds an HTTPS request to the fake with short timeouts. scriptWith sends hand-built
 * script objects for fields that script() does not set, such as headers or drop. Each test checks
 * both the response and the fake's request log.
 */
#include "AccountTestSupport.h"

#include "common/net/HttpClient.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <thread>

namespace kestrelix::test
{
class HttpClientTest : public AccountTest
{
protected:
    // 3 s connect and idle limits keep failing cases short.
    HttpRequest requestFor (const juce::String& path) const
    {
        HttpRequest r;
        r.url = ("https://" + service->host() + path).toStdString();
        r.connectTimeoutMs = 3000;
        r.idleTimeoutMs = 3000;
        return r;
    }

    // The var takes ownership of s; callers create it with new and do not free it.
    bool scriptWith (juce::DynamicObject* s) { return service->control ("script", juce::var (s)); }
};

TEST_F (HttpClientTest, TrustsOnlyTheConfiguredCa)
{
    HttpClient client;
    EXPECT_EQ (client.perform (requestFor ("/api/ping")).status, 200);

    // A second CA that did not sign the server's certificate.
    const auto other = service->folder().getChildFile ("other-ca");
    // The second CA goes in the service folder, so it is deleted with it.
    const auto command = "/usr/bin/python3 " + juce::File (TESSANE_SOURCE_DIR).getChildFile ("tests/fakes/testca.py").getFullPathName()
                         + " " + other.getFullPathName() + " > /dev/null";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    // The variable is restored right after, since the test relies on perform reading SSL_CERT_FILE
    // at each call.
    const std::string saved = std::getenv ("SSL_CERT_FILE");
    ::setenv ("SSL_CERT_FILE", other.getChildFile ("ca.pem").getFullPathName().toRawUTF8(), 1);
    const auto refused = client.perform (requestFor ("/api/ping"));
    ::setenv ("SSL_CERT_FILE", saved.c_str(), 1);

    EXPECT_EQ (refused.status, 0);
    EXPECT_FALSE (refused.error.empty());
    // Only the first ping is logged: the refused handshake never reached the HTTP layer.
    EXPECT_EQ (service->requestsTo ("GET", "/api/ping").size(), 1);
}

TEST_F (HttpClientTest, RefusesWhatItShouldNotSend)
{
    HttpClient client;
    auto plain = requestFor ("/api/ping");
    // Plain http is refused, and so is a bearer with CR/LF. Both give status 0 and reach no
    // server, hence a log count of 0.
    plain.url = "http://" + service->host().toStdString() + "/api/ping";
    EXPECT_EQ (client.perform (plain).status, 0);

    auto injected = requestFor ("/api/ping");
    injected.bearer = "tok\r\nX-Evil: 1";
    EXPECT_EQ (client.perform (injected).status, 0);

    EXPECT_EQ (service->requestsTo ("GET", "/api/ping").size(), 0);
}

TEST_F (HttpClientTest, NoRedirectsAndCappedAnswers)
{
    // A scripted 302 pointing at /api/ping. The client must hand it back as is, with its body,
    // rather than follow it.
    auto* redirect = new juce::DynamicObject();
    redirect->setProperty ("method", "GET");
    redirect->setProperty ("path", "/api/links");
    redirect->setProperty ("status", 302);
    auto* headers = new juce::DynamicObject();
    headers->setProperty ("Location", "https://" + service->host() + "/api/ping");
    redirect->setProperty ("headers", juce::var (headers));
    redirect->setProperty ("text", "moved");
    redirect->setProperty ("times", 1);
    ASSERT_TRUE (scriptWith (redirect));

    HttpClient client;
    const auto moved = client.perform (requestFor ("/api/links"));
    EXPECT_EQ (moved.status, 302);
    EXPECT_EQ (moved.body, "moved");
    EXPECT_EQ (service->requestsTo ("GET", "/api/ping").size(), 0);

    // 5000 bytes against a 4096-byte cap gives status 0 and an empty body.
    ASSERT_TRUE (service->scriptText ("GET", "/api/links", 200, juce::String::repeatedString ("x", 5000)));
    auto capped = requestFor ("/api/links");
    capped.maxAnswerBytes = 4096;
    const auto tooLarge = client.perform (capped);
    EXPECT_EQ (tooLarge.status, 0);
    EXPECT_TRUE (tooLarge.body.empty());

    // Error statuses still bring their body.
    ASSERT_TRUE (service->scriptText ("GET", "/api/links", 413, "{\"message\":\"too big\"}"));
    const auto error = client.perform (requestFor ("/api/links"));
    EXPECT_EQ (error.status, 413);
    EXPECT_EQ (error.body, "{\"message\":\"too big\"}");
}

TEST_F (HttpClientTest, StalledAnswersEndAndCancelIsPrompt)
{
    // times 0 with stall applies to more than one request: both pings below stall.
    ASSERT_TRUE (service->script ("GET", "/api/ping", 200, "{}", 0, true));
    HttpClient client;

    auto idle = requestFor ("/api/ping");
    // An idle timeout ends with status 0 and is not reported as cancelled.
    idle.idleTimeoutMs = 600;
    const auto timedOut = client.perform (idle);
    EXPECT_EQ (timedOut.status, 0);
    EXPECT_FALSE (timedOut.cancelled);

    HttpResponse cancelled;
    auto slow = requestFor ("/api/ping");
    slow.idleTimeoutMs = 60000;
    // The worker blocks in perform. The main thread waits until the fake has logged this second
    // ping, so cancel hits a live transfer.
    std::thread worker ([&]
                        { cancelled = client.perform (slow); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("GET", "/api/ping").size() == 2; },
                            5000));

    const auto start = juce::Time::getMillisecondCounter();
    client.cancel();
    worker.join();
    // Cancel must end the stalled transfer within 2 s, far below its 60 s idle limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u) << "cancel did not end the transfer";
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_EQ (cancelled.status, 0);

    // Until reset() the client refuses to start.
    EXPECT_TRUE (client.perform (requestFor ("/api/links")).cancelled);
    client.reset();
    EXPECT_EQ (client.perform (requestFor ("/api/links")).status, 200);
}

TEST_F (HttpClientTest, MultipartIsStreamedInOrder)
{
    const auto wav = service->folder().getChildFile ("take.wav");
    // 3 MiB plus 17 odd bytes of seeded random data, so the size and digest are reproducible.
    juce::MemoryBlock bytes (3 * 1024 * 1024 + 17);
    juce::Random random (7);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256 (static_cast<const unsigned char*> (bytes.getData()), bytes.getSize(), digest);
    const auto expectedSha = juce::String::toHexString (digest, SHA256_DIGEST_LENGTH, 0);

    auto upload = requestFor ("/api/upload");
    upload.method = "POST";
    upload.bearer = "tok-upload-0001";
    upload.parts = { { "title", "Take 1", {}, {}, {} },
                     { "expiresInDays", "7", {}, {}, {} },
                     { "file", {}, wav.getFullPathName().toStdString(), "take.wav", "audio/wav" } };
    double lastProgress = 0;
    // The last progress value reported must be 1.0, i.e. the whole body was sent.
    upload.onSendProgress = [&] (double p)
    { lastProgress = p; };

    HttpClient client;
    const auto response = client.perform (upload);
    EXPECT_EQ (response.status, 200);
    EXPECT_NEAR (lastProgress, 1.0, 1e-9);

    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    // The fake saw an Expect: 100-continue header on the upload.
    EXPECT_EQ (uploads[0]["headers"]["Expect"].toString(), "100-continue");
    EXPECT_EQ (uploads[0]["headers"]["Authorization"].toString(), "Bearer tok-upload-0001");

    const auto* parts = uploads[0]["parts"].getArray();
    ASSERT_NE (parts, nullptr);
    ASSERT_EQ (parts->size(), 3);
    EXPECT_EQ ((*parts)[0]["name"].toString(), "title");
    EXPECT_EQ ((*parts)[0]["value"].toString(), "Take 1");
    EXPECT_EQ ((*parts)[1]["name"].toString(), "expiresInDays");
    EXPECT_EQ ((*parts)[2]["name"].toString(), "file");
    EXPECT_EQ ((*parts)[2]["filename"].toString(), "take.wav");
    EXPECT_EQ ((*parts)[2]["content_type"].toString(), "audio/wav");
    EXPECT_EQ ((juce::int64) (*parts)[2]["size"], (juce::int64) bytes.getSize());
    EXPECT_EQ ((*parts)[2]["sha256"].toString(), expectedSha);

    // A PATCH carries its JSON and content type.
    auto patch = requestFor ("/api/links/abc123");
    patch.method = "PATCH";
    patch.body = "{\"burn\":true}";
    patch.contentType = "application/json";
    EXPECT_EQ (client.perform (patch).status, 200);
    const auto patches = service->requestsTo ("PATCH", "/api/links/abc123");
    ASSERT_EQ (patches.size(), 1);
    EXPECT_EQ (patches[0]["body"].toString(), "{\"burn\":true}");
    EXPECT_EQ (patches[0]["headers"]["Content-Type"].toString(), "application/json");
}

// Whether the whole request body went out, answered or not: what tells a lost
// answer (the server may hold the request) from a request that never arrived.
TEST_F (HttpClientTest, TellsWhetherTheWholeBodyWentOut)
{
    const auto file = service->folder().getChildFile ("body.wav");
    juce::MemoryBlock bytes (200 * 1024);
    juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // A port nothing listens on: bound, then closed again.
    juce::StreamingSocket probe;
    // Binding to port 0 and closing again gives a port with no listener for the "nobody listening"
    // case.
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int closedPort = probe.getBoundPort();
    probe.close();

    enum class Answer
    {
        Normal,
        Never,
        Dropped,
        NoServer
    };
    struct Case
    {
        const char* what;
        const char* method;
        Answer answer;
        int status;
        bool bodySent;
    };
    // bodySent is true whenever the server took the whole body, even with no answer. It is false
    // when no connection was made, and for a GET with no body.
    const Case cases[] = {
        { "answered", "POST", Answer::Normal, 200, true },
        { "taken, never answered", "POST", Answer::Never, 0, true },
        { "taken, connection dropped", "POST", Answer::Dropped, 0, true },
        { "nobody listening", "POST", Answer::NoServer, 0, false },
        { "a request without a body", "GET", Answer::Normal, 200, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears scripts and log so each case starts from the fake's defaults.
        ASSERT_TRUE (service->control ("reset"));
        auto request = requestFor ("/api/upload");
        request.method = c.method;
        request.idleTimeoutMs = 800;
        if (juce::String (c.method) == "POST")
            request.parts = { { "title", "t", {}, {}, {} },
                              { "file", {}, file.getFullPathName().toStdString(), "body.wav", "audio/wav" } };
        if (c.answer == Answer::NoServer)
            request.url = "https://127.0.0.1:" + std::to_string (closedPort) + "/api/upload";
        if (c.answer == Answer::Never)
        {
            ASSERT_TRUE (service->script (c.method, "/api/upload", 200, "{}", 1, true));
        }
        if (c.answer == Answer::Dropped)
        {
            auto* drop = new juce::DynamicObject();
            drop->setProperty ("method", c.method);
            drop->setProperty ("path", "/api/upload");
            // A scripted answer with drop set, for the "connection dropped" case.
            drop->setProperty ("drop", true);
            ASSERT_TRUE (scriptWith (drop));
        }
        if (juce::String (c.method) == "GET")
        {
            ASSERT_TRUE (service->script ("GET", "/api/upload", 200, "{}"));
        }

        // A fresh client per case, so no cancel or state carries over.
        HttpClient client;
        const auto response = client.perform (request);
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.bodySent, c.bodySent);
    }
}
} // namespace kestrelix::test
