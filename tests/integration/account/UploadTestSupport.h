#pragma once

#include "AccountTestSupport.h"
#include "WavBytes.h"

#include <cmath>
#include <cstdlib>

namespace kestrelix::test
{
// A client with short upload waits, its own temporary folder and a stored
// token; takes of known samples; the marker as the file holds it.
class UploadTest : public AccountTest
{
protected:
    static inline const juce::String token = "tok-upload-0001";

    void SetUp() override
    {
        AccountTest::SetUp();
        ::unsetenv ("KESTRELIX_UPLOAD_URL");
        tempFolder = service->folder().getChildFile ("tmp-" + juce::String (counter));
        tempFolder.deleteRecursively();
        tempFolder.createDirectory();
    }

    void TearDown() override
    {
        signedIn.reset();
        clientSettings.reset();
        ::unsetenv ("KESTRELIX_UPLOAD_URL");
    }

    // Stores the token and makes a client with these limits on the settings
    // read back; it lives until the test ends.
    ListenLaterClient& signedInClient()
    {
        storeToken (token);
        clientSettings = std::make_unique<SettingsFile> (settingsFolder);
        clientSettings->reload();
        signedIn = std::make_unique<ListenLaterClient> (*clientSettings, uploadLimits());
        return *signedIn;
    }

    ListenLaterClient::Limits uploadLimits() const
    {
        auto limits = fastLimits();
        limits.uploadMs = 1500;
        limits.tempFolder = tempFolder;
        return limits;
    }

    // Interleaved stereo: a few out-of-range values, then a sine at 1.1 peak.
    static std::shared_ptr<std::vector<float>> take (size_t frames)
    {
        auto samples = std::make_shared<std::vector<float>> (2 * frames);
        const float edges[] = { 1.5f, -2.0f, 1.0f, -1.0f, 0.5f, -0.25f };
        for (size_t i = 0; i < samples->size(); ++i)
            (*samples)[i] = i < std::size (edges) ? edges[i] : float (1.1 * std::sin (double (i) * 0.0031));
        return samples;
    }

    static bool waitIdle (ListenLaterClient& client, int ms = 10000)
    {
        return pumpUntil ([&]
                          { return client.getState() == ClientState::Idle; },
                          ms);
    }

    struct Marker
    {
        bool present = false;
        juce::String title;
        juce::int64 at = 0;
    };

    Marker markerInFile() const
    {
        SettingsFile reader (settingsFolder);
        reader.reload();
        Marker m;
        m.title = reader.getValue ("pendingSaveTitle");
        const auto at = reader.getValue ("pendingSaveAt");
        m.present = m.title.isNotEmpty() || at.isNotEmpty();
        m.at = at.getLargeIntValue();
        return m;
    }

    void writeMarker (const juce::String& title, const juce::String& at) const
    {
        SettingsFile writer (settingsFolder);
        writer.write ([&] (SettingsFile::Values& v)
                      {
                          v["pendingSaveTitle"] = title;
                          v["pendingSaveAt"] = at; });
    }

    int filesInTemp() const { return tempFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    // The bytes the service received in the upload's file part.
    static juce::MemoryBlock uploadedFile (const juce::var& upload)
    {
        juce::MemoryBlock bytes;
        if (auto* parts = upload["parts"].getArray())
            for (const auto& p : *parts)
                if (p["name"].toString() == "file")
                    juce::File (p["saved"].toString()).loadFileAsData (bytes);
        return bytes;
    }

    juce::File tempFolder;
    std::unique_ptr<SettingsFile> clientSettings;
    std::unique_ptr<ListenLaterClient> signedIn;
};
} // namespace kestrelix::test
