/*
 * Checks ListenLaterClient::saveSnapshot end to end. It covers the multipart upload to /api/upload
 * and its field order, the WAV part decoded back into 24-bit stereo samples, the marker held while
 * the upload runs, and the half-second minimum take. take(n) supplies the frames, WavBytes parses
 * the uploaded bytes, and waitIdle waits for the client to finish.
 */
#include "UploadTestSupport.h"

namespace kestrelix::test
{
TEST_F (UploadTest, TheFormArrivesInOrderWithTheTakeAsA24BitWav)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());

    const auto samples = take (24000);
    // The title holds quotes and non-ASCII UTF-8, which must come through the form unchanged.
    client.saveSnapshot (samples, 24000, 48000.0, juce::String::fromUTF8 ("Mix \"v2\" \xc3\xa9"), "first note");
    // saveSnapshot returns while still Saving; the upload runs in the background.
    EXPECT_EQ (client.getState(), ClientState::Saving);
    ASSERT_TRUE (waitIdle (client));

    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    const auto& upload = uploads.getReference (0);
    EXPECT_EQ (upload["headers"]["Authorization"].toString(), "Bearer " + token);
    const auto contentType = upload["headers"]["Content-Type"].toString();
    EXPECT_TRUE (contentType.startsWith ("multipart/form-data; boundary=")) << contentType;
    // After any leading dashes, the boundary is made of hex digits only.
    EXPECT_TRUE (contentType.fromFirstOccurrenceOf ("boundary=", false, false).trimCharactersAtStart ("-").containsOnly ("0123456789abcdefABCDEF")) << contentType;

    struct Expected
    {
        const char* name;
        juce::String value;
    };
    // The exact order of the parts: title, message, expiry "7", an empty pin, origin "take", then
    // the file last.
    const Expected order[] = { { "title", juce::String::fromUTF8 ("Mix \"v2\" \xc3\xa9") }, { "message", "first note" }, { "expiry", "7" }, { "pin", "" }, { "origin", "take" }, { "file", {} } };
    const auto* parts = upload["parts"].getArray();
    ASSERT_NE (parts, nullptr);
    ASSERT_EQ (parts->size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto& part = parts->getReference (i);
        EXPECT_EQ (part["name"].toString(), order[i].name);
        // The first five are plain fields with no filename.
        if (i < 5)
        {
            EXPECT_EQ (part["value"].toString(), order[i].value);
            EXPECT_TRUE (part["filename"].isVoid());
        }
    }

    const auto& file = parts->getReference (5);
    EXPECT_TRUE (file["filename"].toString().matchesWildcard ("kestrelix-listen-*.wav", false)) << file["filename"].toString();
    // The name is digits between "listen-" and ".wav".
    EXPECT_TRUE (file["filename"].toString().fromFirstOccurrenceOf ("listen-", false, false).upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789"));
    EXPECT_EQ (file["content_type"].toString(), "audio/wav");
    EXPECT_EQ (file["headers"]["Content-Transfer-Encoding"].toString(), "binary");

    const auto wav = WavBytes::parse (uploadedFile (upload));
    ASSERT_TRUE (wav.ok);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.sampleRate, 48000u);
    ASSERT_EQ (wav.samples.size(), samples->size());
    for (size_t i = 0; i < samples->size(); ++i)
        ASSERT_EQ (wav.samples[i], WavBytes::expected24 ((*samples)[i])) << "sample " << i;

    EXPECT_EQ (client.getLastLink(), "https://" + service->host() + "/l/abcd1234");
    EXPECT_EQ (client.getLinkToken(), "abcd1234");
    EXPECT_EQ (client.getStatusMessage(), "");
    EXPECT_FLOAT_EQ (client.getUploadProgress(), 1.0f);
    // A finished upload leaves no marker and no temporary file.
    EXPECT_FALSE (markerInFile().present);
    EXPECT_EQ (filesInTemp(), 0);
}

// While the answer is on its way the marker holds the given title (the empty
// one too) and the start time; the service gets "Tessane save".
TEST_F (UploadTest, TheMarkerHoldsTheSaveUntilItsAnswer)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{\"url\":\"https://" + service->host() + "/l/x\"}", 1, false, 1200));

    const auto before = juce::Time::currentTimeMillis();
    client.saveSnapshot (take (24000), 24000, 48000.0, "", "");
    // Read right after saveSnapshot returns, so the marker is already written before the upload
    // finishes.
    const auto marker = markerInFile();
    EXPECT_TRUE (marker.present);
    EXPECT_EQ (marker.title, "");
    EXPECT_GE (marker.at, before);
    EXPECT_LE (marker.at, juce::Time::currentTimeMillis());

    // Busy: a second save changes nothing.
    client.saveSnapshot (take (48000), 48000, 48000.0, "other", "");
    // The second save is refused while the first is busy, so the marker keeps its first time.
    EXPECT_EQ (markerInFile().at, marker.at);

    ASSERT_TRUE (waitIdle (client));
    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    // The empty title is sent as "Tessane save".
    EXPECT_EQ (uploads.getReference (0)["parts"][0]["value"].toString(), "Tessane save");
    EXPECT_FALSE (markerInFile().present);
}

TEST_F (UploadTest, HalfASecondIsTheShortestTake)
{
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    const juce::String nothing = "Nothing was captured - press play in your DAW, then stop.";

    // Without a token, a save only sets the sign-in prompt.
    client.saveSnapshot (take (48000), 48000, 48000.0, "t", "");
    EXPECT_EQ (client.getStatusMessage(), "Sign in to make a listen link.");

    storeToken (token);
    settings.reload();

    struct Case
    {
        juce::int64 frames;
        double rate;
        bool uploads;
    };
    // Half a second is 24000 frames at 48000 Hz and 22050 at 44100 Hz; one frame fewer, or none at
    // all, is refused.
    const Case cases[] = { { 23999, 48000.0, false }, { 24000, 48000.0, true }, { 22049, 44100.0, false }, { 22050, 44100.0, true }, { 0, 48000.0, false } };

    int expectedUploads = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " at " + juce::String (c.rate));
        juce::String why;
        // canSave agrees with whether saveSnapshot goes on to upload.
        EXPECT_EQ (client.canSave (c.frames, c.rate, why), c.uploads);
        client.saveSnapshot (take ((size_t) c.frames), c.frames, c.rate, "t", "");
        ASSERT_TRUE (waitIdle (client));
        expectedUploads += c.uploads ? 1 : 0;
        EXPECT_EQ (client.getStatusMessage(), c.uploads ? juce::String() : nothing);
        EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), expectedUploads);
    }

    // A count larger than the samples sent along is cut to them.
    client.saveSnapshot (take (30000), 1000000, 48000.0, "t", "");
    ASSERT_TRUE (waitIdle (client));
    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), expectedUploads + 1);
    EXPECT_EQ (WavBytes::parse (uploadedFile (uploads.getLast())).samples.size(), 60000u);
    // A null sample buffer counts as nothing captured.
    client.saveSnapshot (nullptr, 48000, 48000.0, "t", "");
    EXPECT_EQ (client.getStatusMessage(), nothing);
}
} // namespace kestrelix::test
