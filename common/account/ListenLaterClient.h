#pragma once

#include "SettingsFile.h"
#include "SignInListener.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrelix
{
class HttpClient;

enum class ClientState
{
    Idle = 0,
    SigningIn = 1,
    Saving = 2
};

// The one client of the web service's account API, shared by the Sender and
// the helper: browser sign-in, identity check, live registration and studio
// links. Network work runs on a pool of two threads; results come back to the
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
    };

    // The outcome of an upload.
    struct Result
    {
        bool ok = false;
        int status = 0;
        juce::String url, token, message;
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
    // when it is a well-formed address on the service host, else empty.
    juce::String fetchStudioLink (const juce::String& token, int& status) const;

    // Recovers the link of a save whose answer was lost (comes with uploads).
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
} // namespace kestrelix
