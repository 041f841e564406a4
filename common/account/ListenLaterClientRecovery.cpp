// ListenLaterClient: recovery of a save whose answer was lost.
#include "ListenLaterClient.h"
#include "ListenLaterClientConstants.h"

#include "ServiceAnswer.h"
#include "ServiceUrls.h"

#include <limits>

namespace kestrelix
{
namespace
{
    using listenlater::markerAtKey;
    using listenlater::markerTitleKey;

    constexpr juce::uint64 maxMarkerAgeMs = 86400000; // a day
    constexpr juce::int64 matchWindowMs = 899999;     // either side of the marker's time
    constexpr int maxLinksLooked = 10000;
    // Room for maxLinksLooked links with long titles and messages.
    constexpr size_t maxLinkListBytes = 16 * 1024 * 1024;

    // Leading decimal digits as milliseconds; saturates instead of overflowing
    // (such a time lies in the future and is cleared).
    juce::int64 leadingMillis (const juce::String& text)
    {
        juce::int64 value = 0;
        for (auto p = text.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
        {
            const int digit = (int) (*p - '0');
            if (value > (std::numeric_limits<juce::int64>::max() - digit) / 10)
                return std::numeric_limits<juce::int64>::max();
            value = value * 10 + digit;
        }
        return value;
    }

    // A cut-short upload's own link was made after the upload began; the
    // allowance covers the service's clock running behind ours.
    constexpr juce::int64 clockAllowanceMs = 2 * 60 * 1000;

    // The first link titled exactly title whose creation time and url accepts
    // takes. Its url is kept only when it is a service link; the service has
    // the file all the same when it is not.
    ListenLaterClient::LinkMatch matchingLink (const juce::var& answer, const juce::String& title,
                                               const ListenLaterClient::LinkTest& accepts)
    {
        ListenLaterClient::LinkMatch match;
        const auto* links = answer.getProperty ("links", {}).getArray();
        if (links == nullptr)
            return match;

        const int count = juce::jmin (links->size(), maxLinksLooked);
        for (int i = 0; i < count; ++i)
        {
            const auto& link = links->getReference (i);
            if (link.getDynamicObject() == nullptr)
                continue;

            const auto linkTitle = link.getProperty ("title", {});
            if (! linkTitle.isString() || linkTitle.toString() != title)
                continue;

            // Clamped far inside 64 bits, so differences cannot overflow.
            const auto createdAt = ServiceAnswer::wholeNumber (link, "createdAt", 0, 0, (juce::int64) 1 << 60);
            const auto url = ServiceAnswer::exactText (link, "url", 2048);
            if (! accepts (createdAt, url))
                continue;

            match.found = true;
            match.listedUrl = url;
            match.link = ServiceUrls::isServiceLink (url) ? url : juce::String();
            return match;
        }
        return match;
    }

    // A save's link: made within the window around the save's start.
    ListenLaterClient::LinkTest aroundTime (juce::int64 savedAt)
    {
        return [savedAt] (juce::int64 createdAt, const juce::String&)
        { return std::abs (createdAt - savedAt) <= matchWindowMs; };
    }

    // An upload's own link: made after the upload began and before the
    // look-up (however long the body took to go out), and none of the links
    // that other files, or earlier uploads of this one, already have. A link
    // made before the start belongs to an earlier bounce of the same name,
    // which may never have been recorded here.
    ListenLaterClient::LinkTest madeByUpload (juce::int64 startedAt, juce::int64 lookedUpAt,
                                              juce::StringArray linksTaken)
    {
        return [startedAt, lookedUpAt, linksTaken] (juce::int64 createdAt, const juce::String& url)
        {
            return createdAt >= startedAt - clockAllowanceMs && createdAt <= lookedUpAt + clockAllowanceMs
                   && ! linksTaken.contains (url);
        };
    }
} // namespace

void ListenLaterClient::reconcilePendingSave()
{
    properties.reload();
    const auto title = properties.getValue (markerTitleKey);
    const auto savedAt = leadingMillis (properties.getValue (markerAtKey));

    if (title.isEmpty() || savedAt <= 0)
        return;

    // Unsigned: a time in the future is as stale as one older than a day.
    const auto age = (juce::uint64) juce::Time::currentTimeMillis() - (juce::uint64) savedAt;
    if (age > maxMarkerAgeMs)
    {
        clearPendingMarker();
        return;
    }

    const auto token = storedToken();
    if (! isUsableToken (token))
    {
        clearPendingMarker();
        return;
    }

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, client = this, title, savedAt, token]
           {
               juce::String link;
               if (! client->recoverLink (title, savedAt, token, link))
                   return;
               juce::MessageManager::callAsync ([self, title, link]
                                                {
                                                    if (auto* c = self.get())
                                                        c->finishRecovery (title, link);
                                                }); });
}

bool ListenLaterClient::recoverLink (const juce::String& title, juce::int64 savedAt, const juce::String& token,
                                     juce::String& link) const
{
    // A 401 settles the marker, and the token stays: a lookup does not sign
    // out. No answer: the marker stays for the next Sender.
    LinkMatch match;
    const auto status = findLink (title, aroundTime (savedAt), token, match);
    link = match.link;
    return status > 0;
}

int ListenLaterClient::findLink (const juce::String& title, const LinkTest& accepts, const juce::String& token,
                                 LinkMatch& match) const
{
    match = {};
    int status = 0;
    const auto studioLink = fetchStudioLink (token, status);
    if (status == 401)
        return status;

    const auto studioToken = ServiceUrls::studioTokenOf (studioLink);
    if (! isUsableToken (studioToken))
        return 0;

    int listStatus = 0;
    const auto body = request ("GET", ServiceUrls::api ("/api/links"), studioToken, limits.requestMs, listStatus,
                               maxLinkListBytes);

    if (listStatus == 200)
        match = matchingLink (ServiceAnswer::parse (body), title, accepts);
    return listStatus;
}

void ListenLaterClient::lookUpLostUpload (const juce::String& title, juce::int64 startedAt, juce::int64 lookedUpAt,
                                          const juce::StringArray& linksTaken,
                                          std::function<void (const LostUpload&)> onDone)
{
    const auto token = storedToken();
    if (! isUsableToken (token))
    {
        if (onDone)
            juce::MessageManager::callAsync ([onDone]
                                             { onDone ({}); });
        return;
    }

    juce::WeakReference<ListenLaterClient> self (this);
    queue ([self, client = this, title, accepts = madeByUpload (startedAt, lookedUpAt, linksTaken), token, onDone]
           {
               LostUpload answer;
               // Only a link list settles it: a 401 says nothing about the upload.
               answer.answered = client->findLink (title, accepts, token, answer) == 200;
               juce::MessageManager::callAsync ([self, onDone, answer]
                                                {
                                                    if (self.get() != nullptr && onDone)
                                                        onDone (answer);
                                                }); });
}

void ListenLaterClient::finishRecovery (const juce::String& title, const juce::String& link)
{
    clearPendingMarkerIf (title);
    if (link.isNotEmpty())
    {
        statusMessage = "recovered your last save.";
        lastLink = link;
    }
}
} // namespace kestrelix
