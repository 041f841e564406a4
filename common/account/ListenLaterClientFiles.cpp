// ListenLaterClient: the helper's file uploads and link edits.
#include "ListenLaterClient.h"
#include "ListenLaterClientConstants.h"

#include "ServiceUrls.h"
#include "common/net/HttpClient.h"

namespace kestrelix
{
namespace
{
    using listenlater::maxLinkTokenChars;
    using listenlater::signInExpired;
    using listenlater::signInFirst;

    // Shown by uploadFile when the path given is not an existing file.
    const char* const chooseFile = "Choose a file first.";
    // The link was made but its options were not applied. applyLinkEdits sets this when there is a
    // link but no link token, and finishLinkEdit sets it on NotApplied.
    const char* const editsDidntStick = "link made - edits didn't stick. fix them in the studio.";

    // Builds a plain text form field. The file field sets filePath, fileName and contentType
    // instead, as doUploadFile does for "file".
    MultipartPart textPart (const char* name, const juce::String& value)
    {
        MultipartPart part;
        part.name = name;
        part.value = value.toStdString();
        return part;
    }

} // namespace

// Compares the lowercased extension, so "Mix.FLAC" gives "audio/flac" and "take.aif" gives
// "audio/aiff". Anything else, such as "take.mp3" or a file with no extension, falls through to
// "audio/wav".
juce::String ListenLaterClient::contentTypeOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".flac")
        return "audio/flac";
    if (extension == ".aif" || extension == ".aiff")
        return "audio/aiff";
    // The service takes every other type, compressed ones included, under this one.
    return "audio/wav";
}

// Accepts 1 to 256 characters made only of ASCII letters, digits, underscore and hyphen. For
// example, "abc-12_X" passes, while "a/b", "..", an empty token or a 257-character token fail.
bool ListenLaterClient::isPathSafeLinkToken (const juce::String& token)
{
    return token.isNotEmpty() && token.length() <= maxLinkTokenChars
           && token.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
}

// Returns false without queuing anything when the client is busy, signed out or the file is
// missing. Only the last two set statusMessage. On true, the upload runs on the queue, and onDone
// is later called on the message thread after finishSave, but not if the client is gone by then.
bool ListenLaterClient::uploadFile (const juce::File& file, const juce::String& title, int expiryDays,
                                    const juce::String& pin, const juce::String& message, bool burn, bool download,
                                    UploadDone onDone)
{
    if (state.load() != ClientState::Idle)
        return false;

    const auto token = storedToken();
    if (! isUsableToken (token))
    {
        statusMessage = signInFirst;
        return false;
    }

    if (! file.existsAsFile())
    {
        statusMessage = chooseFile;
        return false;
    }

    // Saving is set before queuing, so a second call is refused until finishSave resets it.
    // Clearing lastLink and linkToken keeps applyLinkEdits from editing a previous upload's link.
    state = ClientState::Saving;
    statusMessage = {};
    lastLink = {};
    linkToken = {};
    cancelled = false;
    uploadProgress->store (0.0f);

    // Burn overrides the chosen expiry: burn with expiryDays 30 still sends "expiry" as 1.
    const int expiry = burn ? 1 : expiryDays;
    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, client = this, file, title, expiry, pin, message, burn, download, token, onDone]
           {
               const auto result = client->doUploadFile (file, title, expiry, pin, message, burn, download, token);
               juce::MessageManager::callAsync ([self, result, token, onDone]
                                                {
                                                    auto* c = self.get();
                                                    if (c == nullptr)
                                                        return;
                                                    // ownMarker is false because a file upload wrote no
                                                    // pending marker, so this must not clear one that a
                                                    // take save may still depend on.
                                                    c->finishSave (result, token, false);
                                                    if (onDone)
                                                        onDone (result);
                                                }); });
    return true;
}

// Runs on the queue. An empty title falls back to the file name without its extension, so "Mix
// v2.wav" is titled "Mix v2". burn and download are sent as "1", or as an empty value when off.
ListenLaterClient::Result ListenLaterClient::doUploadFile (const juce::File& file, const juce::String& title,
                                                           int expiry, const juce::String& pin,
                                                           const juce::String& message, bool burn, bool download,
                                                           const juce::String& token)
{
    std::vector<MultipartPart> form;
    form.push_back (textPart ("title", title.isNotEmpty() ? title : file.getFileNameWithoutExtension()));
    form.push_back (textPart ("expiry", juce::String (expiry)));
    form.push_back (textPart ("pin", pin));
    form.push_back (textPart ("message", message));
    form.push_back (textPart ("burn", burn ? "1" : ""));
    form.push_back (textPart ("download", download ? "1" : ""));

    MultipartPart part;
    part.name = "file";
    part.filePath = file.getFullPathName().toStdString();
    part.fileName = file.getFileName().toStdString();
    part.contentType = contentTypeOf (file).toStdString();
    form.push_back (std::move (part));

    int status = 0;
    bool bodySent = false;
    const auto body = postWithWatchdog (uploadUrl(), form, token, status, &bodySent);
    // bodySent is kept next to status, so the result shows whether the file went out even when the
    // answer was lost.
    auto result = uploadResult (status, body);
    result.bodySent = bodySent;
    return result;
}

//==============================================================================
juce::String ListenLaterClient::linkEditBody (const juce::String& title, const juce::String& message,
                                              const juce::String& pin, bool pinSet, int expiryDays, bool burn,
                                              bool allowDownload)
{
    // The var holds the DynamicObject and owns it through reference counting, so the raw pointer
    // needs no delete.
    auto* object = new juce::DynamicObject();
    const juce::var body (object);
    object->setProperty ("title", title);
    object->setProperty ("message", message);
    if (pinSet)
        object->setProperty ("pin", pin.isEmpty() ? juce::var() : juce::var (pin));
    // Burn takes precedence, so expiryDays is ignored. Without burn, expiryDays of 0 or less omits
    // the expiry field. For example, burn false with 7 gives "expiryDays": 7.
    if (burn)
        object->setProperty ("burn", true);
    else if (expiryDays > 0)
        object->setProperty ("expiryDays", expiryDays);
    object->setProperty ("allowDownload", allowDownload);
    return juce::JSON::toString (body, true);
}

// Edits the link named by linkToken from the last successful save. Returns false when busy, when
// there is no link token, or silently when the stored sign-in token is unusable.
bool ListenLaterClient::applyLinkEdits (const juce::String& title, const juce::String& message,
                                        const juce::String& pin, bool pinSet, int expiryDays, bool burn,
                                        bool allowDownload)
{
    if (state.load() != ClientState::Idle)
        return false;
    if (linkToken.isEmpty())
    {
        // The link is made but nothing names it for an edit: the options stay unset.
        if (lastLink.isNotEmpty())
            statusMessage = editsDidntStick;
        return false;
    }

    const auto token = storedToken();
    if (! isUsableToken (token))
        return false;

    state = ClientState::Saving;
    // The outcome of an earlier try is no longer the answer.
    statusMessage = {};
    // Copied for the job, so the queued edit targets the link as it was when the call was made.
    const auto link = linkToken;
    const auto body = linkEditBody (title, message, pin, pinSet, expiryDays, burn, allowDownload);

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, client = this, token, link, body]
           {
               const auto outcome = client->doLinkEdit (token, link, body);
               juce::MessageManager::callAsync ([self, outcome, token]
                                                {
                                                    if (auto* c = self.get())
                                                        c->finishLinkEdit (outcome, token);
                                                }); });
    return true;
}

// Makes two requests. The first is fetchStudioLink, for a studio token. The second is a PATCH to
// /api/links/<link> carrying that token. A 401 on the first request gives Expired. Only a 200 on
// the PATCH gives Applied; any other result gives NotApplied.
ListenLaterClient::EditOutcome ListenLaterClient::doLinkEdit (const juce::String& accountToken,
                                                              const juce::String& link,
                                                              const juce::String& body) const
{
    // The token names a path segment: anything else would reach another path.
    if (! isPathSafeLinkToken (link))
        return EditOutcome::NotApplied;

    int status = 0;
    const auto studioLink = fetchStudioLink (accountToken, status);
    if (status == 401)
        return EditOutcome::Expired;

    const auto studioToken = ServiceUrls::studioTokenOf (studioLink);
    if (! isUsableToken (studioToken))
        return EditOutcome::NotApplied;

    HttpRequest request;
    request.method = "PATCH";
    request.url = ServiceUrls::api ("/api/links/" + link).toStdString();
    request.bearer = studioToken.toStdString();
    request.contentType = "application/json";
    request.body = body.toStdString();
    // Both the connect and idle limits use the shorter request limit, not the upload one.
    request.connectTimeoutMs = limits.requestMs;
    request.idleTimeoutMs = limits.requestMs;

    HttpClient http;
    const auto response = http.perform (request, [this]
                                        { return jobShouldStop(); });
    // A 401 on the PATCH itself counts as NotApplied, so only the studio-link lookup can sign the
    // user out.
    return response.status == 200 ? EditOutcome::Applied : EditOutcome::NotApplied;
}

// Runs on the message thread. State goes back to Idle first, so a new save or edit can start.
// Applied leaves the statusMessage that applyLinkEdits cleared.
void ListenLaterClient::finishLinkEdit (EditOutcome outcome, const juce::String& usedToken)
{
    state = ClientState::Idle;

    switch (outcome)
    {
        case EditOutcome::Applied:
            break;
        case EditOutcome::Expired:
            // Only signs out if the stored token is still the one that was refused.
            signOutIfStill (usedToken);
            statusMessage = signInExpired;
            break;
        case EditOutcome::NotApplied:
            statusMessage = editsDidntStick;
            break;
    }
}
} // namespace kestrelix
