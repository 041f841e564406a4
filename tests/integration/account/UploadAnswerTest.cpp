/*
 * These tests drive ListenLaterClient saves against the scripted fake service and check what each
 * outcome leaves behind: the status message, the last link, the link token, the stored sign-in
 * token, the pending-save marker in the settings file and the temporary folder. Each table case
 * starts with a good save so that the link token "abcd1234" exists, then scripts one answer, saves
 * again, pumps until Idle and compares. Two more tests cover a 401 that races a newer sign-in, and
 * destroying the client while an upload or encode runs.
 */
#include "UploadTestSupport.h"

namespace kestrelix::test
{
namespace
{
    // A port on loopback that nothing listens on.
    int closedPort()
    {
        juce::StreamingSocket socket;
        // Port 0 lets the system pick a free port, so the number returned belongs to nothing once
        // this socket is gone and a connection to it is refused.
        socket.createListener (0, "127.0.0.1");
        return socket.getBoundPort(); // closed again when socket goes
    }
} // namespace

// Every kind of answer, each after a good save so that the link token from
// before shows what stays.
TEST_F (UploadTest, AnswerTable)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    const auto link = "https://" + service->host() + "/l/abcd1234";
    const juce::String tryAgain = "couldn't save. try again.";

    // Control characters as JSON escapes (sent as text: JUCE's writer would
    // escape the bell as "\a", which is no JSON).
    juce::String longAnswer = "{\"message\":\"Too big\\u0007 for\\n your plan.\\t";
    // The padding makes the message well over the 200-character cap that is checked below.
    while (longAnswer.length() < 400)
        longAnswer << "x";
    longAnswer << "\"}";

    enum class Kind
    {
        Json,
        Text,
        Refused,
        Stalled,
        Cancelled
    };
    struct Case
    {
        const char* name;
        Kind kind;
        int status;
        juce::String answer;
        juce::String message;
        juce::String lastLink, linkToken;
        bool tokenKept, markerKept;
    };

    // Only the three cases with no answer at all (refused, stalled, cancelled) expect the marker
    // kept. Only the 401 expects the stored token gone.
    const Case cases[] = {
        { "200", Kind::Json, 200, "{\"url\":\"" + link + "/new\",\"token\":\"tk2\"}", "", link + "/new", "tk2", true, false },
        { "200 without token", Kind::Json, 200, "{\"url\":\"" + link + "/n2\"}", "", link + "/n2", "", true, false },
        { "200 without url", Kind::Json, 200, "{\"token\":\"zz\"}", tryAgain, "", "abcd1234", true, false },
        { "200 with empty url and message", Kind::Json, 200, "{\"url\":\"\",\"message\":\"Storage full.\"}", "Storage full.", "", "abcd1234", true, false },
        { "200 with a link on another host", Kind::Json, 200, "{\"url\":\"https://listen.elsewhere.example/l/1\",\"token\":\"tk3\"}", "", "https://listen.elsewhere.example/l/1", "tk3", true, false },
        { "200 with a user part", Kind::Json, 200, "{\"url\":\"https://" + service->host() + "@evil.example/l/1\"}", tryAgain, "", "abcd1234", true, false },
        { "200 with plain http elsewhere", Kind::Json, 200, "{\"url\":\"http://listen.elsewhere.example/l/1\"}", tryAgain, "", "abcd1234", true, false },
        { "200 with a control character in the url", Kind::Text, 200, "{\"url\":\"https://listen.elsewhere.example/l/a\\u0007b\"}", tryAgain, "", "abcd1234", true, false },
        { "200 with a relative url", Kind::Json, 200, "{\"url\":\"/l/abcd1234\"}", tryAgain, "", "abcd1234", true, false },
        { "413 with message", Kind::Text, 413, longAnswer, "(the service's)", "", "abcd1234", true, false },
        { "500 not JSON", Kind::Text, 500, "<html>oops</html>", tryAgain, "", "abcd1234", true, false },
        { "refused", Kind::Refused, 0, {}, tryAgain, "", "abcd1234", true, true },
        { "stalled", Kind::Stalled, 0, {}, tryAgain, "", "abcd1234", true, true },
        { "cancelled", Kind::Cancelled, 0, {}, "save cancelled.", "", "abcd1234", true, true },
        { "401", Kind::Json, 401, "{\"message\":\"no\"}", "your sign-in expired - sign in again.", "", "abcd1234", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reset clears the script and the request log from the case before. The token is
        // stored again, and the upload URL override is cleared, so that neither the 401 nor the
        // refused case carries over into the next case.
        ASSERT_TRUE (service->control ("reset"));
        storeToken (token);
        ::unsetenv ("KESTRELIX_UPLOAD_URL");

        // A good save first: link token "abcd1234".
        client.saveSnapshot (take (24000), 24000, 48000.0, "first", "");
        ASSERT_TRUE (waitIdle (client));
        ASSERT_EQ (client.getLinkToken(), "abcd1234");

        // Json answers go through the service's JSON writer, while Text answers are sent byte for
        // byte. The Stalled and Cancelled cases script a late 200: the stall flag is set for
        // Stalled, and a 3000 ms delay is set for Cancelled.
        if (c.kind == Kind::Json)
            ASSERT_TRUE (service->script ("POST", "/api/upload", c.status, c.answer));
        else if (c.kind == Kind::Text)
            ASSERT_TRUE (service->scriptText ("POST", "/api/upload", c.status, c.answer));
        else if (c.kind == Kind::Refused)
            ::setenv ("KESTRELIX_UPLOAD_URL", ("https://127.0.0.1:" + juce::String (closedPort()) + "/api/upload").toRawUTF8(), 1);
        else
            ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{\"url\":\"" + link + "/late\"}", 1,
                                          c.kind == Kind::Stalled, c.kind == Kind::Cancelled ? 3000 : 0));

        const auto started = juce::Time::getMillisecondCounter();
        client.saveSnapshot (take (24000), 24000, 48000.0, "the take", "");
        // The state is already Saving when the call returns, so the save starts before any answer.
        ASSERT_EQ (client.getState(), ClientState::Saving);

        if (c.kind == Kind::Cancelled)
        {
            // Two POSTs means this case's upload, after the good save's, has reached the service,
            // so the cancel lands on a request in flight.
            ASSERT_TRUE (pumpUntil ([&]
                                    { return service->requestsTo ("POST", "/api/upload").size() == 2; },
                                    5000));
            client.cancelSave();
            ASSERT_TRUE (waitIdle (client, 1000)) << "a cancel ends the transfer at once";
        }
        ASSERT_TRUE (waitIdle (client));
        if (c.kind == Kind::Stalled)
        {
            // The upload wait in uploadLimits is 1500 ms. The bound of 1400 leaves timer slack and
            // shows the client waited out that limit rather than failing early.
            EXPECT_GE (juce::Time::getMillisecondCounter() - started, 1400u);
        }

        // "(the service's)" marks the 413 case, whose text is checked by shape instead of
        // equality.
        if (c.message != "(the service's)")
        {
            EXPECT_EQ (client.getStatusMessage(), c.message);
        }
        else
        {
            // The service's words, one line, capped.
            EXPECT_TRUE (client.getStatusMessage().startsWith ("Too big for your plan.")) << client.getStatusMessage();
            EXPECT_LE (client.getStatusMessage().length(), 200);
            // The bell, newline and tab from the answer's escapes must all be stripped.
            EXPECT_FALSE (client.getStatusMessage().containsAnyOf ("\x07\n\t"));
        }
        EXPECT_EQ (client.getLastLink(), c.lastLink);
        EXPECT_EQ (client.getLinkToken(), c.linkToken);
        EXPECT_EQ (tokenInFile(), c.tokenKept ? token : juce::String());
        const auto marker = markerInFile();
        EXPECT_EQ (marker.present, c.markerKept);
        if (c.markerKept)
        {
            EXPECT_EQ (marker.title, "the take");
        }
        EXPECT_EQ (filesInTemp(), 0) << "the temporary WAV goes on every path";
        EXPECT_EQ (client.getState(), ClientState::Idle);
    }
}

// A 401 removes the token that the upload used, not one stored since.
TEST_F (UploadTest, AStale401KeepsANewerToken)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    // The 800 ms delay keeps the 401 from arriving until after the newer token is stored below.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 401, "{}", 1, false, 800));

    client.saveSnapshot (take (24000), 24000, 48000.0, "t", "");
    storeToken ("tok-newer-0002"); // the other program signs in meanwhile
    ASSERT_TRUE (waitIdle (client));

    EXPECT_EQ (client.getStatusMessage(), "your sign-in expired - sign in again.");
    // The token read at upload time differs from the one now in the file, so the file is left
    // alone.
    EXPECT_EQ (tokenInFile(), "tok-newer-0002");
    EXPECT_FALSE (markerInFile().present);
}

// Destroying the client mid-upload returns promptly; its completion never
// runs, and the temporary file is gone.
TEST_F (UploadTest, DestroyingTheClientMidUpload)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();

    // The stalled pass destroys the client during an unanswered request. The other pass destroys
    // it while a 600-second take (28,800,000 frames at 48 kHz) is still being encoded.
    for (const bool stalled : { true, false })
    {
        SCOPED_TRACE (stalled ? "answer stalled" : "while encoding a long take");
        ASSERT_TRUE (service->control ("reset"));
        auto limits = uploadLimits();
        // A 30-second upload limit keeps the timeout from ending the upload first, so the
        // under-2000 ms check times the destruction alone.
        limits.uploadMs = 30000;
        auto client = std::make_unique<ListenLaterClient> (settings, limits);
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));

        const size_t frames = stalled ? 24000 : 48000 * 600;
        client->saveSnapshot (take (frames), (juce::int64) frames, 48000.0, "t", "");
        if (stalled)
            ASSERT_TRUE (pumpUntil ([&]
                                    { return service->requestsTo ("POST", "/api/upload").size() == 1; },
                                    5000));
        else
            pumpFor (100);

        const auto before = juce::Time::getMillisecondCounter();
        client.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);
        pumpFor (200); // a completion posted before the end finds no client
        EXPECT_EQ (filesInTemp(), 0);
        EXPECT_TRUE (markerInFile().present) << "no answer: the next Sender looks for the link";
    }
}
} // namespace kestrelix::test
