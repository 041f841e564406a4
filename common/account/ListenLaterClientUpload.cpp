// ListenLaterClient: take uploads and the pending-save marker.
#include "ListenLaterClient.h"
#include "ListenLaterClientConstants.h"

#include "ServiceAnswer.h"
#include "ServiceUrls.h"
#include "TakeWavFile.h"
#include "common/net/HttpClient.h"

#include <cmath>
#include <cstdlib>

namespace kestrelix
{
namespace
{
    using listenlater::markerAtKey;
    using listenlater::markerTitleKey;
    using listenlater::maxLinkTokenChars;
    using listenlater::signInExpired;
    using listenlater::signInFirst;
    using listenlater::tokenKey;

    // Reported by canSave when there are no frames, or fewer than half a second's worth.
    const char* const nothingCaptured = "Nothing was captured - press play in your DAW, then stop.";
    const char* const tryAgain = "couldn't save. try again.";
    // Used both when encoding stops in doUpload and by uploadResult once cancelled is set.
    const char* const saveCancelled = "save cancelled.";

    // The service's own words are shown as one short line.
    constexpr int maxMessageChars = 200;
    // The longest url accepted from a 200 answer before it is treated as no link.
    constexpr int maxLinkChars = 2048;
    // Caps the upload answer. An answer cut off by this cap after a 200 status line reaches the
    // statusLine branch in postWithWatchdog.
    constexpr size_t maxUploadAnswerBytes = 64 * 1024;

    // Half a second of frames at rate, the product truncated; a rate that is
    // no rate asks for more than any take holds.
    juce::int64 minimumFrames (double sampleRate)
    {
        // A NaN, infinite, zero or negative rate returns the largest int64, so canSave rejects
        // every frame count.
        if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
            return std::numeric_limits<juce::int64>::max();
        // At 44100 this gives 22050, and at 44100.5 it also gives 22050 (22050.25 truncated). The
        // 9e18 cap keeps the cast below the int64 maximum of about 9.22e18.
        return (juce::int64) std::min (0.5 * sampleRate, 9.0e18);
    }
} // namespace

juce::String ListenLaterClient::uploadUrl()
{
    if (const char* custom = std::getenv ("KESTRELIX_UPLOAD_URL"))
    {
        const std::string url (custom);
        if ((url.rfind ("https://", 0) == 0 && isSafeHeaderValue (url)) || isLoopbackHttpUrl (url))
            return juce::String::fromUTF8 (custom);
        return {};
    }
    return ServiceUrls::api ("/api/upload");
}

// Checks run in this order: busy, then sign-in, then length. When busy, why stays empty, which
// lets saveSnapshot tell a busy client apart from a reportable reason. For example, 20000 frames
// at 48000 falls under the 24000 minimum and gives nothingCaptured.
bool ListenLaterClient::canSave (juce::int64 frames, double sampleRate, juce::String& why) const
{
    why = {};
    if (state.load() != ClientState::Idle)
        return false;

    if (! isUsableToken (storedToken()))
    {
        why = signInFirst;
        return false;
    }

    if (frames <= 0 || frames < minimumFrames (sampleRate))
    {
        why = nothingCaptured;
        return false;
    }
    return true;
}

// The buffer holds two floats per frame. With 1000 floats and frames given as 800, frames becomes
// 500. A null buffer gives 0 frames, which canSave then reports as nothingCaptured.
void ListenLaterClient::saveSnapshot (std::shared_ptr<const std::vector<float>> samples, juce::int64 frames,
                                      double sampleRate, const juce::String& title, const juce::String& message)
{
    if (state.load() != ClientState::Idle)
        return;

    // Never read past the take, whatever count came with it.
    frames = samples != nullptr ? std::min (frames, (juce::int64) (samples->size() / 2)) : 0;

    juce::String why;
    // The return value is not needed: busy was ruled out just above, so an empty why means the
    // save can go ahead.
    canSave (frames, sampleRate, why);

    if (why.isNotEmpty())
    {
        statusMessage = why;
        return;
    }

    state = ClientState::Saving;
    statusMessage = {};
    lastLink = {};
    cancelled = false;
    uploadProgress->store (0.0f);

    // The marker is written before anything is sent. If the answer is lost, reconcilePendingSave
    // can later find the link by this title and time.
    setPendingMarker (title);
    const auto token = storedToken(); // as the file holds it now

    if (! isUsableToken (token))
    {
        // Signed out in the other program since: nothing is sent.
        clearPendingMarkerIf (title);
        // Undoes the Saving state set above, so the client is not left busy with nothing queued.
        state = ClientState::Idle;
        statusMessage = signInFirst;
        return;
    }

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, client = this, samples, frames, sampleRate, token, title, message]
           {
               const auto result = client->doUpload (samples, frames, sampleRate, token, title, message);
               juce::MessageManager::callAsync ([self, result, token]
                                                {
                                                    if (auto* c = self.get())
                                                        c->finishSave (result, token);
                                                }); });
}

// Writes the take to a temporary WAV in limits.tempFolder, or the system temp folder if none is
// set, and then posts it. A failed or stopped encoding returns a Result with status 0 and its own
// message, so finishSave keeps the marker.
ListenLaterClient::Result ListenLaterClient::doUpload (std::shared_ptr<const std::vector<float>> samples,
                                                       juce::int64 frames, double sampleRate,
                                                       const juce::String& token, const juce::String& title,
                                                       const juce::String& message)
{
    Result failed;
    const auto folder = limits.tempFolder != juce::File() ? limits.tempFolder
                                                          : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The file goes with this object on every path, answered or not.
    TakeWavFile wav (folder);

    const auto available = samples != nullptr ? (juce::int64) (samples->size() / 2) : 0;
    // The bound is recomputed from the buffer itself. A negative frames value becomes 0, and one
    // past the end becomes available.
    const auto count = (uint64_t) juce::jlimit ((juce::int64) 0, available, frames);

    // A cancel lets the encoding finish; only the client's end stops it.
    switch (wav.write (samples != nullptr ? samples->data() : nullptr, count, sampleRate,
                       [this]
                       { return jobShouldStop(); }))
    {
        case TakeWavFile::Outcome::Written:
            break;
        case TakeWavFile::Outcome::NoFile:
            failed.message = "Couldn't create a temp file.";
            return failed;
        case TakeWavFile::Outcome::NoWriter:
            failed.message = "Couldn't encode the audio.";
            return failed;
        case TakeWavFile::Outcome::Stopped:
            failed.message = saveCancelled;
            return failed;
    }

    const auto text = [] (const char* name, const juce::String& value)
    {
        MultipartPart part;
        part.name = name;
        part.value = value.toStdString();
        return part;
    };

    std::vector<MultipartPart> form;
    // An empty title becomes "Tessane save". Takes always go with a fixed expiry of "7", an empty
    // pin and origin "take".
    form.push_back (text ("title", title.isNotEmpty() ? title : juce::String ("Tessane save")));
    form.push_back (text ("message", message));
    form.push_back (text ("expiry", "7"));
    form.push_back (text ("pin", {}));
    form.push_back (text ("origin", "take"));

    MultipartPart file;
    file.name = "file";
    file.filePath = wav.getFile().getFullPathName().toStdString();
    file.fileName = wav.getFile().getFileName().toStdString();
    file.contentType = "audio/wav";
    form.push_back (std::move (file));

    int status = 0;
    bool bodySent = false;
    const auto body = postWithWatchdog (uploadUrl(), form, token, status, &bodySent);
    auto result = uploadResult (status, body);
    result.bodySent = bodySent;
    return result;
}

// Registers the HttpClient in activeUpload under activeLock, so cancelSave on another thread can
// cancel it. The pointer is cleared before http is destroyed at the end of the function. status
// stays 0, and the body empty, on cancel or when no answer came, except in the statusLine 200
// case.
std::string ListenLaterClient::postWithWatchdog (const juce::String& url, const std::vector<MultipartPart>& form,
                                                 const juce::String& token, int& status, bool* bodySent)
{
    status = 0;
    if (bodySent != nullptr)
        *bodySent = false;

    HttpRequest request;
    request.method = "POST";
    request.url = url.toStdString();
    request.allowLoopbackHttp = true; // only a replacement address can be plain (uploadUrl)
    request.bearer = token.toStdString();
    request.parts = form;
    request.connectTimeoutMs = limits.uploadMs;
    // A service that takes the body and never answers ends the same way.
    request.idleTimeoutMs = limits.uploadMs;
    request.maxAnswerBytes = maxUploadAnswerBytes;

    const auto progress = uploadProgress;
    request.onSendProgress = [progress] (double fraction)
    {
        // Clamped, so a reported 1.2 is stored as 1 and a negative fraction as 0.
        progress->store ((float) juce::jlimit (0.0, 1.0, fraction));
    };

    HttpClient http;
    {
        const std::lock_guard<std::mutex> lock (activeLock);
        activeUpload = &http;
    }

    const auto response = http.perform (request, [this]
                                        { return cancelled.load() || jobShouldStop(); });

    {
        const std::lock_guard<std::mutex> lock (activeLock);
        activeUpload = nullptr;
    }

    if (bodySent != nullptr)
        *bodySent = response.bodySent;

    // A cancel returns no body and status 0 even if the service answered, but bodySent has already
    // been reported.
    if (cancelled.load() || response.cancelled)
        return {};

    if (response.status <= 0)
    {
        // The service said 200 and the rest of its answer was lost (too large,
        // cut off): it has the file all the same, only the answer is unusable.
        if (response.statusLine == 200)
        {
            // With status 200 and an empty body, uploadResult finds no url, so ok stays false.
            // Status 200 still makes finishSave clear the marker.
            status = 200;
            progress->store (1.0f);
        }
        return {};
    }

    status = response.status;
    progress->store (1.0f);
    return response.body;
}

// A 401 returns at once with no message, leaving sign-out to finishSave. A 200 with a service-link
// url is success. Anything else takes the service's "message", capped at 200 characters, or
// saveCancelled once cancelled is set.
ListenLaterClient::Result ListenLaterClient::uploadResult (int status, const std::string& body) const
{
    Result result;
    result.status = status;

    if (status == 401)
        return result;

    const auto answer = ServiceAnswer::parse (body);
    if (status == 200)
    {
        // The link is shown, copied and opened: only a well-formed service link counts.
        const auto url = ServiceAnswer::exactText (answer, "url", maxLinkChars);
        if (url.isNotEmpty() && ServiceUrls::isServiceLink (url))
        {
            result.ok = true;
            result.url = url;
            // The token may be empty, in which case a later applyLinkEdits reports editsDidntStick
            // instead of editing.
            result.token = ServiceAnswer::text (answer, "token", maxLinkTokenChars);
            return result;
        }
    }

    if (cancelled.load())
        result.message = saveCancelled;
    else
        result.message = ServiceAnswer::text (answer, "message", maxMessageChars);
    return result;
}

// Runs on the message thread. Any answer from the service (status > 0) settles the marker. With
// status 0 the marker stays, so reconcilePendingSave can look for the link later.
void ListenLaterClient::finishSave (const Result& result, const juce::String& usedToken, bool ownMarker)
{
    state = ClientState::Idle;

    // A file upload never wrote a marker: the Sender's take may still be on its way.
    if (ownMarker && (result.ok || result.status > 0))
        clearPendingMarker();

    if (result.ok)
    {
        lastLink = result.url;
        linkToken = result.token;
        statusMessage = {};
        return;
    }

    if (result.status == 401)
    {
        // A token stored since (a sign-in here or in the other program) is
        // not the one that expired.
        writeSettings ([&usedToken] (SettingsFile::Values& values)
                       {
                           const auto found = values.find (tokenKey);
                           if (found != values.end() && found->second == usedToken)
                               values.erase (found); });
        statusMessage = signInExpired;
        return;
    }

    // Used when there is no message, for example a 500 with an empty body, which shows tryAgain.
    statusMessage = result.message.isNotEmpty() ? result.message : juce::String (tryAgain);
}

// Does nothing unless Saving. The flag is set before taking the lock, so an upload that is not yet
// registered still sees it through its stop test in postWithWatchdog.
void ListenLaterClient::cancelSave()
{
    if (state.load() != ClientState::Saving)
        return;

    cancelled = true;
    const std::lock_guard<std::mutex> lock (activeLock);
    if (activeUpload != nullptr)
        activeUpload->cancel();
    if (activeListener != nullptr)
        activeListener->close();
}

// Stores the current time as decimal milliseconds, the form that leadingMillis reads back.
void ListenLaterClient::setPendingMarker (const juce::String& title)
{
    const auto now = juce::String (juce::Time::currentTimeMillis());
    writeSettings ([&] (SettingsFile::Values& values)
                   {
                       values[markerTitleKey] = title;
                       values[markerAtKey] = now; });
}

// Clears only when the stored title matches, so a later save's marker under another title
// survives. Both keys are removed together.
void ListenLaterClient::clearPendingMarkerIf (const juce::String& title)
{
    writeSettings ([&title] (SettingsFile::Values& values)
                   {
                       const auto found = values.find (markerTitleKey);
                       if (found != values.end() && found->second == title)
                       {
                           values.erase (found);
                           values.erase (markerAtKey);
                       } });
}

// Removes both keys whatever title they hold.
void ListenLaterClient::clearPendingMarker()
{
    writeSettings ([] (SettingsFile::Values& values)
                   {
                       values.erase (markerTitleKey);
                       values.erase (markerAtKey); });
}
} // namespace kestrelix
