// The helper's file uploads: the form as the service parses it, each upload's
// own result, and what a file upload may and may not touch.
#include "FileBytes.h"
#include "UploadTestSupport.h"

#include <memory>
#include <optional>

namespace kestrelix::test
{
namespace
{

    // Returns the value of the first part with this name. The "<missing>" text tells an absent
    // part from one that is present but empty, e.g. an empty pin.
    juce::String partValue (const juce::var& upload, const char* name)
    {
        if (auto* parts = upload["parts"].getArray())
            for (const auto& p : *parts)
                if (p["name"].toString() == name)
                    return p["value"].toString();
        return "<missing>";
    }

    // Starts an upload of file with the form's defaults and waits for its own
    // result; none when it did not start or no result came in time. The result
    // is shared with the callback, which may still come after a timeout.
    std::optional<ListenLaterClient::Result> uploadAndWait (ListenLaterClient& client, const juce::File& file,
                                                            int timeoutMs = 10000)
    {
        auto own = std::make_shared<std::optional<ListenLaterClient::Result>>();
        if (! client.uploadFile (file, "", 7, "", "", false, false,
                                 [own] (const ListenLaterClient::Result& r)
                                 { *own = r; }))
        {
            ADD_FAILURE() << "the upload did not start: " << client.getStatusMessage();
            return std::nullopt;
        }
        // The timeout result is ignored: on timeout *own is still empty and the copy below is
        // nullopt.
        pumpUntil ([&]
                   { return own->has_value(); },
                   timeoutMs);
        return *own;
    }
} // namespace

// Each row pairs a file name and form inputs with what the service must receive. Traced against
// the table: "take.AIFF" with empty title sends title "take" and audio/aiff. "take.mp3" with burn
// set sends expiry "1" despite 7 days and type audio/wav. "mix final.wav" keeps its space.
TEST_F (UploadTest, FileFormTable)
{
    auto& client = signedInClient();

    struct Case
    {
        const char* name;
        const char* title;
        int days;
        const char* pin;
        bool burn, download;
        const char* contentType;
        const char* sentTitle;
        const char* expiry;
    };
    const Case cases[] = {
        { "take.AIFF", "", 7, "", false, false, "audio/aiff", "take", "7" },
        { "take.aif", "Mix A", 3, "1234", false, true, "audio/aiff", "Mix A", "3" },
        { "take.mp3", "t", 7, "", true, false, "audio/wav", "t", "1" },
        { "take.m4a", "t", 1, "", false, false, "audio/wav", "t", "1" },
        { "take.aac", "", 3, "", false, false, "audio/wav", "take", "3" },
        { "take.flac", "", 7, "9", true, true, "audio/flac", "take", "1" },
        { "mix final.wav", "", 7, "", false, false, "audio/wav", "mix final", "7" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the fake's log so requestsTo sees only this case's upload.
        service->control ("reset");
        // The same 70001-byte size for every case is checked against the file part's size below.
        const auto file = writeBytes (tempFolder.getChildFile (c.name), 70001);
        std::optional<ListenLaterClient::Result> own;
        ASSERT_TRUE (client.uploadFile (file, c.title, c.days, c.pin, "a note", c.burn, c.download,
                                        [&own] (const ListenLaterClient::Result& r)
                                        { own = r; }));
        // Checked straight after the start, before any result can arrive.
        EXPECT_EQ (client.getState(), ClientState::Saving);
        // Idle comes first, then up to 2 s more for the callback, which may come after the state
        // changes.
        ASSERT_TRUE (waitIdle (client));
        ASSERT_TRUE (pumpUntil ([&]
                                { return own.has_value(); },
                                2000));
        EXPECT_TRUE (own->ok);
        EXPECT_EQ (own->url, client.getLastLink());
        // The token the fake's default upload answer carries, per the table's expectations.
        EXPECT_EQ (own->token, "abcd1234");

        const auto uploads = service->requestsTo ("POST", "/api/upload");
        ASSERT_EQ (uploads.size(), 1);
        const auto& upload = uploads.getReference (0);
        EXPECT_EQ (upload["headers"]["Authorization"].toString(), "Bearer " + token);

        // The form's fixed part order; the file is always the seventh part, index 6 below.
        const char* order[] = { "title", "expiry", "pin", "message", "burn", "download", "file" };
        const auto* parts = upload["parts"].getArray();
        ASSERT_NE (parts, nullptr);
        ASSERT_EQ (parts->size(), 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (parts->getReference (i)["name"].toString(), order[i]);

        EXPECT_EQ (partValue (upload, "title"), c.sentTitle);
        EXPECT_EQ (partValue (upload, "expiry"), c.expiry);
        EXPECT_EQ (partValue (upload, "pin"), c.pin);
        EXPECT_EQ (partValue (upload, "message"), "a note");
        // Flags always send their part, as "1" when set and as an empty value otherwise.
        EXPECT_EQ (partValue (upload, "burn"), c.burn ? "1" : "");
        EXPECT_EQ (partValue (upload, "download"), c.download ? "1" : "");

        const auto& filePart = parts->getReference (6);
        EXPECT_EQ (filePart["filename"].toString(), c.name);
        EXPECT_EQ (filePart["content_type"].toString(), c.contentType);
        EXPECT_EQ ((int) filePart["size"], 70001);
        EXPECT_EQ (filePart["sha256"].toString(), sha256Of (file));
    }
}

// A file name cannot end its header or add one; the service sees one file part.
TEST_F (UploadTest, FileNamesCannotBreakThePartHeader)
{
    auto& client = signedInClient();

    // A quote, CR/LF pairs, a header-like line, a blank line, a non-ASCII letter and shell-like
    // text in one file name.
    const auto name = juce::String::fromUTF8 ("a\"b\r\nContent-Type: evil\r\n\r\nx \xc3\xa9 $(id).wav");
    const auto file = writeBytes (tempFolder.getChildFile (name), 1000);
    // The name must be accepted by the file system, or the test would check nothing.
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_TRUE (client.uploadFile (file, "t", 7, "", "", false, false));
    ASSERT_TRUE (waitIdle (client));

    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    const auto* parts = uploads.getReference (0)["parts"].getArray();
    ASSERT_NE (parts, nullptr);
    ASSERT_EQ (parts->size(), 7);
    const auto& filePart = parts->getReference (6);
    // Only the quote and CR/LF come back percent-encoded (%22, %0D%0A). Spaces, é and $(id) pass
    // through as they are.
    EXPECT_EQ (filePart["filename"].toString(),
               juce::String::fromUTF8 ("a%22b%0D%0AContent-Type: evil%0D%0A%0D%0Ax \xc3\xa9 $(id).wav"));
    // The type still comes from the .wav ending, even with the extra text in the name.
    EXPECT_EQ (filePart["content_type"].toString(), "audio/wav");
    EXPECT_EQ (filePart["sha256"].toString(), sha256Of (file));
}

// Built directly rather than through signedInClient so it starts with no stored token. Each
// refusal returns false and sets a status text.
TEST_F (UploadTest, FileUploadRefusalsAndTheirTexts)
{
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    const auto file = writeBytes (tempFolder.getChildFile ("a.wav"), 100);

    EXPECT_FALSE (client.uploadFile (file, "", 7, "", "", false, false));
    EXPECT_EQ (client.getStatusMessage(), "Sign in to make a listen link.");

    // The token file is written, then the settings are reloaded so the client sees it.
    storeToken (token);
    settings.reload();
    EXPECT_FALSE (client.uploadFile (tempFolder.getChildFile ("missing.wav"), "", 7, "", "", false, false));
    EXPECT_EQ (client.getStatusMessage(), "Choose a file first.");
    // A folder is refused with the same text as a missing file.
    EXPECT_FALSE (client.uploadFile (tempFolder, "", 7, "", "", false, false));
    EXPECT_EQ (client.getStatusMessage(), "Choose a file first.");

    // An 800 ms delay keeps the first upload in flight so the second call meets a busy client.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{\"url\":\"https://" + service->host() + "/l/x\"}", 1, false, 800));
    ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false));
    EXPECT_FALSE (client.uploadFile (file, "", 7, "", "", false, false)); // busy
    ASSERT_TRUE (waitIdle (client));
    // Gives a stray second request time to reach the log before counting.
    pumpFor (200);
    EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), 1);
}

// The Sender's take may still be on its way: a file upload leaves its marker,
// whatever the answer, and a 401 still removes the expired token.
TEST_F (UploadTest, FileUploadsLeaveTheSendersMarker)
{
    // A Sender marker stamped with the current time, which each upload below must leave in place.
    writeMarker ("a take", juce::String (juce::Time::currentTimeMillis()));
    auto& client = signedInClient();
    const auto file = writeBytes (tempFolder.getChildFile ("a.wav"), 100);

    // 401 comes last because it removes the token, and later uploads would then be refused before
    // sending.
    for (int status : { 200, 500, 401 })
    {
        SCOPED_TRACE (status);
        ASSERT_TRUE (service->script ("POST", "/api/upload", status,
                                      status == 200 ? "{\"url\":\"https://" + service->host() + "/l/y\",\"token\":\"y\"}"
                                                    : "{\"message\":\"no\"}"));
        const auto own = uploadAndWait (client, file);
        ASSERT_TRUE (own.has_value());
        EXPECT_EQ (own->status, status);
        EXPECT_EQ (own->ok, status == 200);
        EXPECT_TRUE (markerInFile().present);
        EXPECT_EQ (markerInFile().title, "a take");
    }
    // After the 401 the stored token is empty and the status asks for sign-in again.
    EXPECT_EQ (tokenInFile(), "");
    EXPECT_EQ (client.getStatusMessage(), "your sign-in expired - sign in again.");
}

// A cancelled upload reports its own failure; the next upload's link is its own.
TEST_F (UploadTest, EachUploadGetsItsOwnResult)
{
    auto& client = signedInClient();
    const auto first = writeBytes (tempFolder.getChildFile ("first.wav"), 100);
    const auto second = writeBytes (tempFolder.getChildFile ("second.wav"), 100);

    // Queued in order: the first upload's answer stalls, and the second returns the "panel" link.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200,
                                  "{\"url\":\"https://" + service->host() + "/l/panel\",\"token\":\"panel\"}"));

    std::vector<ListenLaterClient::Result> firstResults, secondResults;
    ASSERT_TRUE (client.uploadFile (first, "", 7, "", "", false, false,
                                    [&] (const ListenLaterClient::Result& r)
                                    { firstResults.push_back (r); }));
    // Waits until the fake has logged the first request, so the cancel hits an upload already on
    // the wire.
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("POST", "/api/upload").size() == 1; },
                            5000));
    client.cancelSave();
    ASSERT_TRUE (waitIdle (client));
    ASSERT_TRUE (client.uploadFile (second, "", 7, "", "", false, false,
                                    [&] (const ListenLaterClient::Result& r)
                                    { secondResults.push_back (r); }));
    ASSERT_TRUE (waitIdle (client));
    // Lets any late or duplicate callbacks arrive before the counts below.
    pumpFor (100);

    // Each upload's own callback fires exactly once, even the cancelled one.
    ASSERT_EQ (firstResults.size(), 1u);
    EXPECT_FALSE (firstResults[0].ok);
    EXPECT_EQ (firstResults[0].message, "save cancelled.");
    ASSERT_EQ (secondResults.size(), 1u);
    EXPECT_TRUE (secondResults[0].ok);
    EXPECT_EQ (secondResults[0].token, "panel");
    EXPECT_EQ (client.getLinkToken(), "panel");
}

// The replacement upload address receives the account token.
TEST_F (UploadTest, OnlySafeUploadAddressesGetTheToken)
{
    // Each case sets KESTRELIX_UPLOAD_URL. Only the HTTPS address of the fake itself may be used.
    // A user-info host, an unknown host, ftp and a URL with CR/LF must fail without any request
    // reaching the fake.
    auto& client = signedInClient();
    const auto file = writeBytes (tempFolder.getChildFile ("a.wav"), 100);

    struct Case
    {
        juce::String url;
        bool reachesTheFake;
    };
    const Case cases[] = {
        { "https://" + service->host() + "/api/upload", true },
        { "http://127.0.0.1@" + service->host() + "/api/upload", false },
        { "http://example.invalid/api/upload", false },
        { "ftp://" + service->host() + "/api/upload", false },
        { "https://" + service->host() + "/api/upload\r\nX: y", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        // Clears the log so the count below covers only this case.
        service->control ("reset");
        ::setenv ("KESTRELIX_UPLOAD_URL", c.url.toRawUTF8(), 1);
        const auto own = uploadAndWait (client, file);
        ASSERT_TRUE (own.has_value());
        EXPECT_EQ (own->ok, c.reachesTheFake);
        EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), c.reachesTheFake ? 1 : 0);
    }
}

// Plain http is taken for a replacement address on this machine's loopback.
TEST_F (UploadTest, PlainHttpOnLoopbackIsAnUploadAddress)
{
    auto& client = signedInClient();
    const auto file = writeBytes (tempFolder.getChildFile ("plain.wav"), 3000);

    const juce::String link = "https://" + service->host() + "/l/plain";
    // A one-shot HTTP server. It answers 200 with the link only when the body holds a file part
    // named plain.wav and the bearer matches argv[2]. It prints its chosen port first.
    const char* server = R"(
import http.server, json, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        received = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        ok = b'name="file"; filename="plain.wav"' in received and self.headers.get("Authorization") == "Bearer " + sys.argv[2]
        body = json.dumps({"url": sys.argv[1], "token": "plain"} if ok else {"message": "bad form"}).encode()
        self.send_response(200 if ok else 400)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    juce::ChildProcess plain;
    // link and token become sys.argv[1] and sys.argv[2] after the -c script.
    ASSERT_TRUE (plain.start (juce::StringArray { "/usr/bin/python3", "-c", server, link, token }, juce::ChildProcess::wantStdOut));
    // Kills the server on every exit path, including an early return from a failed ASSERT.
    struct StopOnExit
    {
        juce::ChildProcess& process;
        ~StopOnExit() { process.kill(); }
    } stopServer { plain };
    // One byte at a time: the read waits for as many bytes as it asks for.
    juce::String line;
    // Stops at a newline, 8 characters or a failed read; a port needs at most 5 digits.
    for (char c = 0; line.length() < 8 && plain.readProcessOutput (&c, 1) == 1 && c != '\n';)
        line += c;
    // Non-numeric output gives 0, which the next assertion rejects.
    const int port = line.trim().getIntValue();
    ASSERT_GT (port, 0);

    ::setenv ("KESTRELIX_UPLOAD_URL", ("http://127.0.0.1:" + juce::String (port) + "/upload").toRawUTF8(), 1);
    const auto own = uploadAndWait (client, file);
    ASSERT_TRUE (own.has_value());
    // On failure, prints the status and message to show why the upload was refused.
    EXPECT_TRUE (own->ok) << own->status << " " << own->message;
    EXPECT_EQ (own->url, link);
}
} // namespace kestrelix::test
