/*
 * Drives the Sender processor from audio blocks to the service. ProcessorRig points
 * XDG_CONFIG_HOME at a per-test folder, builds a KestrelixProcessor and feeds it 480-frame stereo
 * blocks while the play head reports playing or stopped, keeping every frame fed while playing.
 * The first test arms a take, plays ten seconds, keeps it, and checks the multipart upload part by
 * part and the 24-bit WAV sample by sample against the fed frames, then a cancel and a busy
 * refusal. The others sign in through the browser flow against a scripted plan, and recover a link
 * from a marker a lost save left. Each test points settingsFolder under that config home, so the
 * fixture's helpers read the processor's settings.
 */
#include "UploadTestSupport.h"

#include "sender/KestrelixProcessor.h"
#include "tests/support/TransportPlayHead.h"

namespace kestrelix::test
{
namespace
{
    // A Sender processor with its own settings folder, fed blocks of a loud
    // sine (peaks past full scale) whose recorded frames are kept here.
    class ProcessorRig
    {
    public:
        // Set before the processor is built, so its settings live under configHome, where the
        // test's settingsFolder points.
        explicit ProcessorRig (const juce::File& configHome)
        {
            ::setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
            processor = std::make_unique<KestrelixProcessor>();
            processor->setPlayHead (&head);
            // 48000 / 480 = 100 blocks per second, so run (1000, true) is ten seconds of take.
            processor->prepareToPlay (48000.0, block);
        }

        // The play head is detached before the processor goes, and the variable is removed only
        // after the processor is destroyed.
        ~ProcessorRig()
        {
            processor->setPlayHead (nullptr);
            processor.reset();
            ::unsetenv ("XDG_CONFIG_HOME");
        }

        // Left peaks at 1.3, past full scale; right spans -1.1 to 0.7. Samples come from the
        // running frame count, so the signal continues across calls.
        void run (int blocks, bool playing)
        {
            head.playing = playing;
            juce::AudioBuffer<float> input (2, block);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double t = double (frame + (uint64_t) i);
                    input.setSample (0, i, float (1.3 * std::sin (t * 0.0021)));
                    input.setSample (1, i, float (0.9 * std::cos (t * 0.0007)) - 0.2f);
                }
                // Kept interleaved left then right, the order the WAV holds them, and copied
                // before processBlock can change the buffer in place.
                if (playing)
                    for (int i = 0; i < block; ++i)
                    {
                        fed.push_back (input.getSample (0, i));
                        fed.push_back (input.getSample (1, i));
                    }
                frame += (uint64_t) block;
                processor->processBlock (input, midi);
            }
        }

        static constexpr int block = 480;
        std::unique_ptr<KestrelixProcessor> processor;
        TransportPlayHead head;
        std::vector<float> fed;
        uint64_t frame = 0;
    };
} // namespace

TEST_F (UploadTest, AKeptTakeTravelsFromTheAudioPathToTheService)
{
    // A fresh config home under the service folder; deleting it first removes settings left by an
    // earlier run.
    const auto configHome = service->folder().getChildFile ("xdg-" + juce::String (counter));
    configHome.deleteRecursively();
    settingsFolder = configHome.getChildFile ("QuillonAudio");

    ProcessorRig rig (configHome);
    auto& processor = *rig.processor;
    auto& client = processor.getListenLaterClient();

    ASSERT_TRUE (processor.listenLaterArm());
    rig.run (2, false);
    rig.run (1000, true); // ten seconds
    rig.run (1, false);
    // Stopping after playing leaves a Finished take waiting to be kept.
    ASSERT_EQ (processor.getTakeRecorder().getState(), TakeRecorder::State::Finished);

    // Signed out: refused, and the take stays.
    EXPECT_FALSE (processor.listenLaterKeepTake ("", ""));
    // Refused while signed out; the take is not lost and nothing is uploaded.
    EXPECT_EQ (processor.getTakeMessage(), "Sign in to make a listen link.");
    EXPECT_EQ (processor.getTakeRecorder().getState(), TakeRecorder::State::Finished);
    EXPECT_TRUE (service->requestsTo ("POST", "/api/upload").isEmpty());

    storeToken (token);
    EXPECT_TRUE (processor.listenLaterSignedIn() == false) << "the processor reads its memory, not the file";
    // An empty write makes the client reread the settings, which, as the next assert expects,
    // picks up the stored token.
    processor.getListenLaterClient().writeSettings ([] (SettingsFile::Values&) {});
    ASSERT_TRUE (processor.listenLaterSignedIn());

    // Keeping hands the take to the client: the recorder goes to Idle and the client to Saving at
    // once.
    ASSERT_TRUE (processor.listenLaterKeepTake ("Verse take", "louder"));
    EXPECT_EQ (processor.getTakeRecorder().getState(), TakeRecorder::State::Idle);
    EXPECT_EQ (client.getState(), ClientState::Saving);
    ASSERT_TRUE (waitIdle (client));

    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    const auto& upload = uploads.getReference (0);
    EXPECT_EQ (upload["headers"]["Expect"].toString(), "100-continue");

    // Parts are compared in this order; the file part's value is not compared here but decoded
    // below, and expiry "7" comes from the keep.
    const char* names[] = { "title", "message", "expiry", "pin", "origin", "file" };
    const juce::String values[] = { "Verse take", "louder", "7", "", "take" };
    const auto* parts = upload["parts"].getArray();
    ASSERT_NE (parts, nullptr);
    ASSERT_EQ (parts->size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (parts->getReference (i)["name"].toString(), names[i]);
        if (i < 5)
        {
            EXPECT_EQ (parts->getReference (i)["value"].toString(), values[i]);
        }
    }
    const auto fileName = parts->getReference (5)["filename"].toString();
    EXPECT_TRUE (fileName.matchesWildcard ("kestrelix-listen-*.wav", false));
    // The temporary WAV named in the upload is gone from the temp folder once the upload ends.
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileName).exists());

    const auto wav = WavBytes::parse (uploadedFile (upload));
    ASSERT_TRUE (wav.ok);
    EXPECT_EQ (wav.sampleRate, 48000u);
    EXPECT_EQ (wav.bits, 24);
    ASSERT_EQ (wav.samples.size(), rig.fed.size());
    // 1000 blocks * 480 frames * 2 channels = 960000 samples.
    ASSERT_EQ (wav.samples.size(), 960000u);
    size_t clipped = 0;
    for (size_t i = 0; i < rig.fed.size(); ++i)
    {
        // Each stored sample must equal expected24 of the float fed, even where that float was
        // past full scale.
        ASSERT_EQ (wav.samples[i], WavBytes::expected24 (rig.fed[i])) << "sample " << i;
        clipped += std::abs (rig.fed[i]) > 1.0f ? 1 : 0;
    }
    // Over 1000 samples past 1.0 show that the comparison above covered values beyond full scale.
    EXPECT_GT (clipped, 1000u) << "the take reaches past full scale";

    EXPECT_EQ (client.getLastLink(), "https://" + service->host() + "/l/abcd1234");
    // A successful save removes the marker of its pending upload.
    EXPECT_FALSE (markerInFile().present);

    // A second take, cancelled while its answer is on the way.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, false, 3000));
    ASSERT_TRUE (processor.listenLaterArm());
    rig.run (1, false);
    rig.run (100, true);
    rig.run (1, false);
    ASSERT_TRUE (processor.listenLaterKeepTake ("second", ""));
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("POST", "/api/upload").size() == 2; },
                            5000));
    processor.listenLaterCancelSave();
    // Only 1000 ms: the cancel must not wait out the 3000 ms answer.
    ASSERT_TRUE (waitIdle (client, 1000));
    EXPECT_EQ (client.getStatusMessage(), "save cancelled.");
    // The cancelled save's marker stays with its title, so the link can be looked up later.
    EXPECT_EQ (markerInFile().title, "second");

    // Busy is a refusal too: the take stays for later.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, false, 1500));
    ASSERT_TRUE (processor.listenLaterArm());
    rig.run (1, false);
    rig.run (100, true);
    rig.run (1, false);
    ASSERT_TRUE (processor.listenLaterKeepTake ("third", ""));
    ASSERT_TRUE (processor.listenLaterArm());
    rig.run (1, false);
    rig.run (100, true);
    rig.run (1, false);
    // Refused while busy; the recorder still holds the fourth take.
    EXPECT_FALSE (processor.listenLaterKeepTake ("fourth", ""));
    EXPECT_EQ (processor.getTakeRecorder().getState(), TakeRecorder::State::Finished);
    // Ends the third save so the test finishes with the client idle.
    processor.listenLaterCancelSave();
    ASSERT_TRUE (waitIdle (client, 2000));
}

// The Sender signs in through the browser against a service that only sends
// the browser back to the callback address with the token, then its kept take
// goes up under that token.
TEST_F (UploadTest, ASenderSignsInThroughTheBrowserAndUploadsUnderTheNewToken)
{
    const auto configHome = service->folder().getChildFile ("xdg-" + juce::String (counter));
    configHome.deleteRecursively();
    settingsFolder = configHome.getChildFile ("QuillonAudio");

    const juce::String fresh = "tok-sender-000777";
    // The sign-in plan: the token to give, and one "follow" step, sending the browser back to the
    // callback address.
    auto* plan = new juce::DynamicObject();
    plan->setProperty ("token", fresh);
    auto* follow = new juce::DynamicObject();
    follow->setProperty ("kind", "follow");
    plan->setProperty ("plan", juce::Array<juce::var> { juce::var (follow) });
    ASSERT_TRUE (service->control ("signin", juce::var (plan)));

    ProcessorRig rig (configHome);
    auto& processor = *rig.processor;
    auto& client = processor.getListenLaterClient();
    ASSERT_FALSE (processor.listenLaterSignedIn());

    // The processor's own client, with its real ports and waits.
    client.signIn();
    // signIn moves to SigningIn before returning.
    ASSERT_EQ (client.getState(), ClientState::SigningIn);
    // 20000 ms, because this client runs with its real ports and waits.
    ASSERT_TRUE (waitIdle (client, 20000));
    EXPECT_EQ (client.getStatusMessage(), "Signed in.");
    EXPECT_TRUE (processor.listenLaterSignedIn());
    SettingsFile reader (settingsFolder);
    reader.reload();
    EXPECT_EQ (reader.getValue ("listenLaterToken"), fresh);

    const auto pages = service->requestsTo ("GET", "/apps/kestrelix/auth");
    ASSERT_EQ (pages.size(), 1);
    EXPECT_TRUE (pages[0]["query"]["cb"][0].toString().startsWith ("http://127.0.0.1:49710/cb/"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->controlGet ("opened")["results"].size() == 1; },
                            5000));
    // What the client's callback answered when the browser followed it.
    const auto answer = service->controlGet ("opened")["results"][0]["answer"].toString();
    EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE (answer.contains ("You're signed in"));
    // After signing in, the identity answer fills the email.
    ASSERT_TRUE (pumpUntil ([&]
                            { return client.getEmail() == "producer@example.com"; },
                            5000));

    ASSERT_TRUE (processor.listenLaterArm());
    rig.run (2, false);
    rig.run (100, true); // one second
    rig.run (1, false);
    ASSERT_TRUE (processor.listenLaterKeepTake ("after sign-in", ""));
    ASSERT_TRUE (waitIdle (client));
    const auto uploads = service->requestsTo ("POST", "/api/upload");
    ASSERT_EQ (uploads.size(), 1);
    // The take goes up under the token received through the browser.
    EXPECT_EQ (uploads[0]["headers"]["Authorization"].toString(), "Bearer " + fresh);
    EXPECT_EQ (client.getLastLink(), "https://" + service->host() + "/l/abcd1234");
}

// A Sender that starts with a marker from a save whose answer was lost finds
// its link.
TEST_F (UploadTest, ASenderStartingAfterALostAnswerRecoversTheLink)
{
    const auto configHome = service->folder().getChildFile ("xdg-" + juce::String (counter));
    configHome.deleteRecursively();
    settingsFolder = configHome.getChildFile ("QuillonAudio");
    storeToken (token);
    // The save was 5000 ms ago and the listed link was made 2000 ms after it, with the same title,
    // so recovery is expected to match it.
    const auto savedAt = juce::Time::currentTimeMillis() - 5000;
    writeMarker ("lost one", juce::String (savedAt));
    const auto link = "https://" + service->host() + "/l/lost";
    ASSERT_TRUE (service->script ("GET", "/api/links", 200,
                                  "{\"links\":[{\"title\":\"lost one\",\"createdAt\":" + juce::String (savedAt + 2000)
                                      + ",\"url\":\"" + link + "\"}]}"));

    // Only building the processor is needed; recovery starts without further calls.
    ProcessorRig rig (configHome);
    auto& client = rig.processor->getListenLaterClient();
    ASSERT_TRUE (pumpUntil ([&]
                            { return client.getLastLink().isNotEmpty(); },
                            5000));
    EXPECT_EQ (client.getLastLink(), link);
    EXPECT_EQ (client.getStatusMessage(), "recovered your last save.");
    EXPECT_FALSE (markerInFile().present);
}
} // namespace kestrelix::test
