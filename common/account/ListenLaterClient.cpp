/*
 * Implements the account side of the client: browser sign-in, identity checks, sign-out, live
 * registration and studio links. Each network step is a job on the two-thread pool, built from
 * copies of the token, the address and the shared closing flag. Its result comes back to the
 * message thread through MessageManager::callAsync under a WeakReference, so a completion that
 * arrives after the client is gone does nothing. Every 401 goes through signOutIfStill, which
 * forgets the stored token only when it is still the one the request sent.
 */
#include "ListenLaterClient.h"
#include "ListenLaterClientConstants.h"

#include "ServiceAnswer.h"
#include "ServiceUrls.h"
#include "common/net/HttpClient.h"
#include "common/net/UrlOpener.h"
#include "common/seams/RandomBytes.h"

namespace kestrelix
{
namespace
{
    using listenlater::tokenKey;

    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    // Builds the test that HttpClient::perform uses to give up: true once the client is closing,
    // or when the pool job running it has been asked to exit. It captures the shared flag, not the
    // client, so the flag lives as long as the test.
    std::function<bool()> stopTest (const StopFlag& closing)
    {
        return [closing]
        {
            if (closing->load())
                return true;
            auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            return job != nullptr && job->shouldExit();
        };
    }

    // One request through a fresh HttpClient, with the same time limit for connecting and for
    // silence.
    HttpResponse send (const std::string& method, const juce::String& url, const juce::String& bearer,
                       int timeoutMs, const StopFlag& closing,
                       size_t maxAnswerBytes = ListenLaterClient::defaultMaxAnswerBytes)
    {
        HttpRequest request;
        request.method = method;
        request.url = url.toStdString();
        request.bearer = bearer.toStdString();
        // A POST here carries no data of its own, so it is given a one-space body.
        if (method == "POST")
            request.body = " ";
        request.connectTimeoutMs = timeoutMs;
        request.idleTimeoutMs = timeoutMs;
        request.maxAnswerBytes = maxAnswerBytes;

        HttpClient client;
        return client.perform (request, stopTest (closing));
    }

    // Status is 0 until an answer comes, then the answer's status. The link is the answer's url
    // field, at most 4096 characters, and is returned only when ServiceUrls::isServiceLink accepts
    // it; otherwise it is empty and callers fall back on an address of their own.
    juce::String studioLinkFrom (const juce::String& token, int& status, int timeoutMs, const StopFlag& closing)
    {
        status = 0;
        const auto response = send ("POST", ServiceUrls::api ("/api/studio-link"), token, timeoutMs, closing);
        status = response.status;

        const auto url = ServiceAnswer::exactText (ServiceAnswer::parse (response.body), "url", 4096);
        return ServiceUrls::isServiceLink (url) ? url : juce::String();
    }

    // 128 random bits in hex: the part of the callback address that a page
    // elsewhere cannot guess.
    juce::String freshNonce()
    {
        uint8_t bytes[16];
        randomBytes (bytes, sizeof (bytes));
        return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
    }
} // namespace

ListenLaterClient::ListenLaterClient (SettingsFile& settings)
    : ListenLaterClient (settings, Limits {})
{
}

ListenLaterClient::ListenLaterClient (SettingsFile& settings, const Limits& limitsToUse)
    : properties (settings), limits (limitsToUse)
{
}

// Order matters: cancelled and closing go up first so that every running or queued job sees its
// stop test turn true. Then the live upload and the sign-in listener are interrupted under
// activeLock. Only after that does the pool stop its jobs, waiting up to shutdownWaitMs. Clearing
// masterReference last turns every WeakReference the jobs hold into null, so their completions
// skip this client.
ListenLaterClient::~ListenLaterClient()
{
    cancelled = true;
    closing->store (true);
    {
        const std::lock_guard<std::mutex> lock (activeLock);
        if (activeUpload != nullptr)
            activeUpload->cancel();
        if (activeListener != nullptr)
            activeListener->close();
    }
    pool.removeAllJobs (true, limits.shutdownWaitMs);
    masterReference.clear();
}

std::string ListenLaterClient::request (const char* method, const juce::String& url, const juce::String& bearer,
                                        int timeoutMs, int& status, size_t maxAnswerBytes) const
{
    // The body is moved out of the response rather than copied.
    auto response = send (method, url, bearer, timeoutMs, closing, maxAnswerBytes);
    status = response.status;
    return std::move (response.body);
}

bool ListenLaterClient::jobShouldStop() const
{
    return stopTest (closing)();
}

bool ListenLaterClient::isUsableToken (const juce::String& token)
{
    // A token that can only have come from our own callback check; anything
    // else in the file is not sent anywhere.
    return token.isNotEmpty() && token.length() <= 1024 && isSafeHeaderValue (token.toStdString());
}

juce::String ListenLaterClient::storedToken() const
{
    return properties.getValue (tokenKey);
}

bool ListenLaterClient::writeSettings (const std::function<void (SettingsFile::Values&)>& change)
{
    return properties.write (change);
}

// Unlike clearResult, this also empties the identity (email, name, avatar).
void ListenLaterClient::clearAccountFields()
{
    lastLink = {};
    linkToken = {};
    statusMessage = {};
    email = {};
    displayName = {};
    avatar = {};
}

void ListenLaterClient::clearResult()
{
    lastLink = {};
    linkToken = {};
    statusMessage = {};
}

// writeSettings re-reads the file before erasing, so only the token key changes and the file's
// other values stay as they are.
void ListenLaterClient::signOut()
{
    writeSettings ([] (SettingsFile::Values& values)
                   { values.erase (tokenKey); });
    clearAccountFields();
}

void ListenLaterClient::signOutIfStill (const juce::String& usedToken)
{
    // A 401 for a token that has since been replaced (a sign-in here or in the
    // other program) says nothing about the new one.
    bool removed = false;
    writeSettings ([&] (SettingsFile::Values& values)
                   {
                       const auto found = values.find (tokenKey);
                       if (found != values.end() && found->second == usedToken)
                       {
                           values.erase (found);
                           removed = true;
                       } });

    // The fields are also emptied when no token is stored at all, even if this call removed
    // nothing.
    if (removed || storedToken().isEmpty())
        clearAccountFields();
}

//==============================================================================
ListenLaterClient::Identity ListenLaterClient::requestIdentity (const juce::String& token) const
{
    Identity identity;
    const auto response = send ("GET", ServiceUrls::api ("/api/ping"), token, limits.requestMs, closing);
    identity.status = response.status;

    const auto answer = ServiceAnswer::parse (response.body);
    identity.email = ServiceAnswer::text (answer, "email", 320);
    identity.name = ServiceAnswer::text (answer, "name", 200);
    identity.avatar = ServiceAnswer::avatar (answer);

    // The size limit is read only when caps is an object; a result of 0 leaves the client's limit
    // unchanged, because finishIdentity keeps only positive values.
    const auto caps = answer.getProperty ("caps", {});
    if (caps.getDynamicObject() != nullptr)
        identity.maxFileBytes = ServiceAnswer::wholeNumber (caps, "maxFileBytes", 0, 0,
                                                            (juce::int64) 1 << 40); // 1 TiB
    return identity;
}

// The settings are reloaded first, so the token that is checked is the one in the file now. A
// missing or unusable token empties the identity at once and sends nothing. Otherwise the job
// captures the token, so that finishIdentity can tell whether the answer still applies.
void ListenLaterClient::refreshIdentity()
{
    properties.reload();
    const auto token = storedToken();

    if (! isUsableToken (token))
    {
        email = {};
        displayName = {};
        avatar = {};
        return;
    }

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, token, client = this]
           {
               const auto identity = client->requestIdentity (token);
               juce::MessageManager::callAsync ([self, token, identity]
                                                {
                                                    if (auto* c = self.get())
                                                        c->finishIdentity (token, identity);
                                                }); });
}

void ListenLaterClient::finishIdentity (const juce::String& usedToken, const Identity& identity)
{
    // A 401 is handled before the staleness check; signOutIfStill makes its own comparison.
    if (identity.status == 401)
    {
        signOutIfStill (usedToken);
        return;
    }

    // Any other failure, including status 0, keeps the identity as it is.
    if (identity.status != 200)
        return;

    // The answer belongs to the token it was asked with; a newer sign-in has
    // its own check on the way.
    if (storedToken() != usedToken)
        return;

    email = identity.email;
    displayName = identity.name;
    avatar = identity.avatar;

    if (identity.maxFileBytes > 0)
        maxFileBytes = identity.maxFileBytes;
}

//==============================================================================
void ListenLaterClient::signIn()
{
    // The state is set to SigningIn before the job is queued, so a second call made while it runs
    // returns at once.
    if (state.load() != ClientState::Idle)
        return;

    cancelled = false;
    state = ClientState::SigningIn;
    statusMessage = {};
    lastLink = {};

    auto listener = std::make_shared<SignInListener>();
    {
        const std::lock_guard<std::mutex> lock (activeLock);
        // Published under activeLock so that the destructor can close the listener while it waits.
        activeListener = listener;
    }

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, listener, client = this]
           {
               const auto token = client->doSignIn (*listener);
               {
                   const std::lock_guard<std::mutex> lock (client->activeLock);
                   // Only this sign-in's listener is dropped; the comparison keeps the reset from
                   // removing another one.
                   if (client->activeListener == listener)
                       client->activeListener.reset();
               }
               juce::MessageManager::callAsync ([self, token]
                                                {
                                                    if (auto* c = self.get())
                                                        c->finishSignIn (token);
                                                }); });
}

juce::String ListenLaterClient::doSignIn (SignInListener& listener)
{
    // Port 0 means the listener could not open a port in the range the limits give; the sign-in
    // then ends with an empty token.
    const int port = listener.listen (limits.firstCallbackPort, limits.callbackPortCount);
    if (port == 0)
        return {};

    const auto nonce = freshNonce();
    UrlOpener::open (ServiceUrls::signInPage (port, nonce).toStdString());

    SignInListener::Limits waits;
    waits.waitMs = limits.signInWaitMs;
    waits.requestMs = limits.callbackRequestMs;

    const auto timeoutMs = limits.requestMs;
    const auto closingFlag = closing;
    // The callback's reply page links to a studio link fetched with the new token, or to the plain
    // studio address when none comes. The lambda copies the timeout and the closing flag so it
    // holds no pointer to the client.
    return listener.awaitToken (nonce, waits, [timeoutMs, closingFlag] (const juce::String& token)
                                {
                                    int status = 0;
                                    auto link = studioLinkFrom (token, status, timeoutMs, closingFlag);
                                    return SignInListener::successPage (link.isNotEmpty() ? link : ServiceUrls::studio()); });
}

void ListenLaterClient::finishSignIn (const juce::String& token)
{
    // Back to Idle first, so that a failed sign-in can be tried again.
    state = ClientState::Idle;

    if (token.isEmpty())
    {
        statusMessage = "Sign-in didn't finish. Try again.";
        return;
    }

    // A token that cannot be saved counts as a failed sign-in and shows the same message.
    if (! writeSettings ([&token] (SettingsFile::Values& values)
                         { values[tokenKey] = token; }))
    {
        statusMessage = "Sign-in didn't finish. Try again.";
        return;
    }

    statusMessage = "Signed in.";
    // Fetches email, name, avatar and the file limit for the token just stored.
    refreshIdentity();
}

//==============================================================================
void ListenLaterClient::registerLive (const juce::String& code, const juce::String& name)
{
    // Uses the token held in memory, without re-reading the file; nothing is sent without a usable
    // token and a code.
    const auto token = storedToken();
    if (! isUsableToken (token) || code.isEmpty())
        return;

    const auto url = ServiceUrls::liveRegistration (code, name);
    const auto timeoutMs = limits.registrationMs;
    const auto closingFlag = closing;
    juce::WeakReference<ListenLaterClient> self (this);

    queue ([self, url, token, timeoutMs, closingFlag]
           {
               const auto response = send ("POST", url, token, timeoutMs, closingFlag);
               // Only a 401 has an effect, signing out when the token is unchanged; any other
               // outcome is dropped.
               if (response.status == 401)
                   juce::MessageManager::callAsync ([self, token]
                                                    {
                                                        if (auto* c = self.get())
                                                            c->signOutIfStill (token);
                                                    }); });
}

juce::String ListenLaterClient::studioUrl() const
{
    return ServiceUrls::studio();
}

juce::String ListenLaterClient::editUrl (const juce::String& code) const
{
    return ServiceUrls::edit (code);
}

juce::String ListenLaterClient::fetchStudioLink (const juce::String& token, int& status) const
{
    // Blocks the calling thread until the answer or the time limit.
    return studioLinkFrom (token, status, limits.requestMs, closing);
}

void ListenLaterClient::openStudioInBrowser (const juce::String& code)
{
    const auto token = storedToken();
    if (! isUsableToken (token))
        return;

    // The fallback is chosen beforehand: the link's edit page for a code, else the studio.
    const auto fallback = code.isNotEmpty() ? editUrl (code) : studioUrl();
    const auto timeoutMs = limits.requestMs;
    const auto closingFlag = closing;
    juce::WeakReference<ListenLaterClient> self (this);

    queue ([self, token, code, fallback, timeoutMs, closingFlag]
           {
               int status = 0;
               const auto link = studioLinkFrom (token, status, timeoutMs, closingFlag);
               // With a studio link and a code, the escaped code is appended as an edit parameter:
               // link L and code "ab" give L + "&edit=ab".
               const auto url = link.isEmpty() ? fallback
                                               : (code.isNotEmpty() ? link + "&edit=" + ServiceUrls::escape (code) : link);
               const bool unauthorised = status == 401;

               juce::MessageManager::callAsync ([self, token, url, unauthorised]
                                                {
                                                    // A 401 opens nothing and signs out when the token
                                                    // is unchanged; any other failure, status 0
                                                    // included, opens the fallback.
                                                    if (unauthorised)
                                                    {
                                                        if (auto* c = self.get())
                                                            c->signOutIfStill (token);
                                                        return;
                                                    }
                                                    UrlOpener::open (url.toStdString());
                                                }); });
}
} // namespace kestrelix
