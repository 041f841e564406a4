#pragma once

#include "SettingsFile.h"
#include "SignInListener.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrelix
{
class HttpClient;
struct MultipartPart;

enum class ClientState
{
    Idle = 0,
    SigningIn = 1,
    Saving = 2
};

// The one client of the web service's account API, shared by the Sender and
// the helper: browser sign-in, identity check, take uploads with their
// recovery, live registration and studio links. Network work runs on a pool of two threads; results come back to the
// message thread through completions that do nothing once the client is gone.
// Every public method is for the message thread unless it says otherwise.
class ListenLaterClient
{
public:
    // Time limits and the sign-in's ports; tests shorten them.
    struct Limits
    {
        int requestMs = 15000;
        int registrationMs = 8000;
        int uploadMs = 30000;
        int signInWaitMs = 180000;
        int callbackRequestMs = 5000;
        int firstCallbackPort = 49710;
        int callbackPortCount = 16;
        int shutdownWaitMs = 15000;
        // Where take uploads put their WAV file; empty: the system's temporary folder.
        juce::File tempFolder;
    };

    // The outcome of an upload.
    struct Result
    {
        bool ok = false;
        int status = 0;
        juce::String url, token, message;
        // Every byte of the upload went out. With status 0 the service may hold
        // the file although no answer reached us.
        bool bodySent = false;

        // The service answered 200: it holds the file, whether or not the
        // answer gave a link we can use. Sending it again would make a copy.
        bool fileTaken() const noexcept { return status == 200; }
    };

    explicit ListenLaterClient (SettingsFile& properties);
    ListenLaterClient (SettingsFile& properties, const Limits& limits);
    ~ListenLaterClient();

    // Re-reads the settings and asks the service whom the stored token belongs to.
    void refreshIdentity();

    // Forgets the account here: removes the stored token, empties the identity
    // and link fields. Nothing is sent.
    void signOut();

    // Re-reads the settings file, applies change, saves.
    bool writeSettings (const std::function<void (SettingsFile::Values&)>& change);

    // Opens the sign-in page in the browser and waits on a loopback port for
    // its callback; only when Idle.
    void signIn();

    // Tells the service that this code is being shared under name.
    void registerLive (const juce::String& code, const juce::String& name);

    // Opens the studio (code empty) or a link's edit page in the browser,
    // signed in through a studio link when the service gives one.
    void openStudioInBrowser (const juce::String& code);

    // Studio addresses without a request (never carrying the account token).
    juce::String studioUrl() const;
    juce::String editUrl (const juce::String& code) const;

    // Asks the service for a studio link (pool thread, blocking): the link
    // when it is a well-formed address (ServiceUrls::isServiceLink), else empty.
    juce::String fetchStudioLink (const juce::String& token, int& status) const;

    //==============================================================================
    // Take uploads.

    // Encodes a take (interleaved stereo, frames x 2 floats, shared with the
    // caller) as a WAV and uploads it; the answer ends in finishSave. Only when
    // Idle; without a token or with less than half a second it only sets the
    // status text. The pending-save marker holds title until an answer comes.
    void saveSnapshot (std::shared_ptr<const std::vector<float>> samples, juce::int64 frames, double sampleRate,
                       const juce::String& title, const juce::String& message);

    // Whether saveSnapshot would start an upload of this take now; why holds
    // the status text it would show (empty when it would ignore it: busy).
    bool canSave (juce::int64 frames, double sampleRate, juce::String& why) const;

    // Stops the running upload, only while Saving: it ends in "save cancelled.".
    void cancelSave();

    // Pool thread: the whole upload of one take, from the WAV to the answer.
    Result doUpload (std::shared_ptr<const std::vector<float>> samples, juce::int64 frames, double sampleRate,
                     const juce::String& token, const juce::String& title, const juce::String& message);

    // Pool thread: posts the form to url with token as bearer, published as
    // activeUpload so that a cancel reaches it; status 0 when no answer came
    // or the save was cancelled. Returns the answer's body; bodySent, when
    // given, tells whether the whole form went out.
    std::string postWithWatchdog (const juce::String& url, const std::vector<MultipartPart>& form,
                                  const juce::String& token, int& status, bool* bodySent = nullptr);

    // Pool thread: the outcome of an upload answer.
    Result uploadResult (int status, const std::string& body) const;

    // Ends a save with its result: link, status text, and on 401 the stored
    // token when it is still usedToken (the one the upload sent). The pending-save
    // marker goes only when this save wrote it (a take's, never a file's).
    void finishSave (const Result& result, const juce::String& usedToken, bool ownMarker = true);

    // The pending-save marker in the settings file.
    void setPendingMarker (const juce::String& title);
    void clearPendingMarkerIf (const juce::String& title);

    // The address uploads go to: KESTRELIX_UPLOAD_URL when set, else the
    // service's. The address gets the account token, so a replacement must be
    // https://, or http:// to loopback; any other value gives an empty address.
    static juce::String uploadUrl();

    //==============================================================================
    // The helper's file uploads and link edits.

    // Receives one upload's own result on the message thread, right after the
    // client has stored it (a cancel arrives as a failure).
    using UploadDone = std::function<void (const Result&)>;

    // Uploads an audio file unchanged with the link options; the answer ends in
    // finishSave and then onDone. Only when Idle; without a token or without the
    // file it only sets the status text. True when the upload started (onDone
    // then runs once, unless the client is destroyed first).
    bool uploadFile (const juce::File& file, const juce::String& title, int expiryDays, const juce::String& pin,
                     const juce::String& message, bool burn, bool download, UploadDone onDone = {});

    // Pool thread: posts the file and its form; expiry is already 1 for burn.
    Result doUploadFile (const juce::File& file, const juce::String& title, int expiry, const juce::String& pin,
                         const juce::String& message, bool burn, bool download, const juce::String& token);

    // The content type a file is announced with, by its extension.
    static juce::String contentTypeOf (const juce::File& file);

    // Changes the options of the link the last upload made (linkToken). Only
    // when Idle and signed in with a link token; the outcome ends in statusMessage,
    // emptied when the edit starts. True when it started; a link the service
    // gave without a link token cannot be edited, which the message then says.
    bool applyLinkEdits (const juce::String& title, const juce::String& message, const juce::String& pin,
                         bool pinSet, int expiryDays, bool burn, bool allowDownload);

    // The JSON object a link edit sends.
    static juce::String linkEditBody (const juce::String& title, const juce::String& message,
                                      const juce::String& pin, bool pinSet, int expiryDays, bool burn,
                                      bool allowDownload);

    // A link token that may go into a request path: 1 to 256 of [A-Za-z0-9_-].
    static bool isPathSafeLinkToken (const juce::String& token);

    // The largest answer read from the account API (room for an avatar picture).
    static constexpr size_t defaultMaxAnswerBytes = 1024 * 1024;

    // Which listed link (its creation time and url as listed) a look-up takes.
    using LinkTest = std::function<bool (juce::int64 createdAt, const juce::String& url)>;

    // A link that a look-up found among the account's links.
    struct LinkMatch
    {
        bool found = false;     // a listed link passed the test: the service has that upload
        juce::String listedUrl; // its url as listed
        juce::String link;      // the same when it is a well-formed service link, else empty
    };

    // What the look-up of an upload whose answer was lost learnt.
    struct LostUpload : LinkMatch
    {
        bool answered = false; // a link list came, so found is the service's word
    };

    // Looks up on the service an upload whose answer was lost: the first link
    // titled title, made from startedAt (ms since 1970) to lookedUpAt (the
    // moment of this look-up), each widened by a small allowance for the
    // service's clock, that is none of linksTaken (the links other files, or
    // earlier uploads of the same file, already have). onDone runs on the
    // message thread.
    void lookUpLostUpload (const juce::String& title, juce::int64 startedAt, juce::int64 lookedUpAt,
                           const juce::StringArray& linksTaken, std::function<void (const LostUpload&)> onDone);

    // Recovers the link of a save whose answer was lost, from the marker that
    // save left; called once when a Sender starts.
    void reconcilePendingSave();

    ClientState getState() const noexcept { return state.load(); }
    const juce::String& getStatusMessage() const noexcept { return statusMessage; }
    const juce::String& getLastLink() const noexcept { return lastLink; }
    const juce::String& getLinkToken() const noexcept { return linkToken; }
    const juce::String& getEmail() const noexcept { return email; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    const juce::String& getAvatar() const noexcept { return avatar; }
    juce::int64 getMaxFileBytes() const noexcept { return maxFileBytes; }

    // Fraction 0..1 of the running upload sent (any thread).
    float getUploadProgress() const noexcept { return uploadProgress->load(); }

    // Empties lastLink, linkToken and statusMessage.
    void clearResult();

    // The stored account token as the settings hold it in memory (no re-read).
    juce::String storedToken() const;

private:
    struct Identity
    {
        int status = 0;
        juce::String email, name, avatar;
        juce::int64 maxFileBytes = 0;
    };

    Identity requestIdentity (const juce::String& token) const;
    void finishIdentity (const juce::String& usedToken, const Identity& identity);
    void finishSignIn (const juce::String& token);
    juce::String doSignIn (SignInListener& listener);
    void signOutIfStill (const juce::String& usedToken);
    void clearAccountFields();
    void clearPendingMarker();
    void finishRecovery (const juce::String& title, const juce::String& link);
    // Pool thread: looks the marker's save up among the account's links. True
    // when an answer settled the marker; link is the recovered one, if any.
    bool recoverLink (const juce::String& title, juce::int64 savedAt, const juce::String& token,
                      juce::String& link) const;
    // Pool thread: the same lookup; the status of its last request (the studio
    // link's 401, 0 without a studio token or an answer, else the list's).
    int findLink (const juce::String& title, const LinkTest& accepts, const juce::String& token,
                  LinkMatch& match) const;

    enum class EditOutcome
    {
        Applied,
        NotApplied,
        Expired
    };
    EditOutcome doLinkEdit (const juce::String& accountToken, const juce::String& link, const juce::String& body) const;
    void finishLinkEdit (EditOutcome outcome, const juce::String& usedToken);

    static bool isUsableToken (const juce::String& token);

    // Pool thread: one request without a body of its own; the answer's body,
    // of at most maxAnswerBytes (an answer that outgrows it is no answer).
    std::string request (const char* method, const juce::String& url, const juce::String& bearer,
                         int timeoutMs, int& status, size_t maxAnswerBytes = defaultMaxAnswerBytes) const;

    // True when the running job should stop (pool thread).
    bool jobShouldStop() const;

    template <typename Job>
    void queue (Job&& job);

    SettingsFile& properties;
    const Limits limits;
    juce::ThreadPool pool { 2 };
    std::mutex activeLock;
    HttpClient* activeUpload = nullptr;
    std::shared_ptr<SignInListener> activeListener;
    std::atomic<bool> cancelled { false };
    std::atomic<ClientState> state { ClientState::Idle };
    juce::String lastLink;
    juce::String statusMessage;
    juce::int64 maxFileBytes = 500 * 1048576LL;
    juce::String email;
    juce::String displayName;
    juce::String avatar;
    juce::String linkToken;
    std::shared_ptr<std::atomic<float>> uploadProgress = std::make_shared<std::atomic<float>> (0.0f);
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>> (false);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ListenLaterClient)
    JUCE_DECLARE_NON_COPYABLE (ListenLaterClient)
};

template <typename Job>
void ListenLaterClient::queue (Job&& job)
{
    pool.addJob (std::function<void()> (std::forward<Job> (job)));
}
} // namespace kestrelix
