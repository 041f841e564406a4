// BounceWatcher: the running upload, its outcome, the archive and the records.
#include "BounceWatcher.h"

namespace kestrelix
{
void BounceWatcher::startUpload (Entry& entry, const BounceFileInfo& info)
{
    entry.inFlight = true;
    flight = { true, info.key(), entry.file, entry.file.getParentDirectory(), info };

    writeRecord (info, { { "state", "uploading" },
                         { "name", entry.file.getFileName() },
                         { "startedAt", juce::String (juce::Time::currentTimeMillis()) },
                         { "token", {} },
                         { "link", {} } });
    client.clearResult();

    // The outcome comes with this upload's own completion: the panel shares the
    // client, and its link must never be taken for this file's.
    juce::WeakReference<BounceWatcher> self (this);
    const bool started = client.uploadFile (entry.file, entry.file.getFileNameWithoutExtension(), expiryDays, pin, {},
                                            burn, download, [self] (const ListenLaterClient::Result& result)
                                            {
                                                if (auto* w = self.get())
                                                    w->uploadFinished (result); });
    if (! started)
        uploadFinished ({});
}

void BounceWatcher::startLookUp (Entry& entry, const BounceFileInfo& info)
{
    const auto name = recordOf (info, "name");
    const auto startedAt = recordOf (info, "startedAt").getLargeIntValue();

    if (name.isEmpty() || startedAt <= 0)
    {
        entry.lookUpFirst = false;
        startUpload (entry, info);
        return;
    }

    entry.inFlight = true;
    flight = { true, info.key(), entry.file, entry.file.getParentDirectory(), info };

    juce::WeakReference<BounceWatcher> self (this);
    client.lookUpLostUpload (juce::File::createFileWithoutCheckingPath (name).getFileNameWithoutExtension(),
                             startedAt, [self] (bool answered, const juce::String& link)
                             {
                                 if (auto* w = self.get())
                                     w->lookUpFinished (answered, link); });
}

void BounceWatcher::uploadFinished (const ListenLaterClient::Result& result)
{
    if (! flight.active)
        return;

    const auto done = flight;
    flight = {};
    const auto found = queue.find (done.key);

    if (! result.ok)
    {
        client.clearResult();
        countFailure (done);
        changed();
        return;
    }

    // The link is reported through the notification; the client's copy is this upload's.
    if (client.getLastLink() == result.url)
        client.clearResult();

    const auto file = locate (done);
    BounceFileInfo nowInfo;
    if (file != juce::File() && BounceFiles::look (file, nowInfo)
        && (nowInfo.size != done.info.size || nowInfo.modifiedNs != done.info.modifiedNs))
    {
        // Written to while it went out: what the service got is not the file.
        writeRecord (done.info, { { "state", "retry" }, { "link", result.url }, { "token", result.token } });
        if (found != queue.end())
        {
            const auto attempts = found->second.attempts;
            found->second = Entry {};
            found->second.file = file;
            found->second.attempts = attempts;
        }
        changed();
        return;
    }

    writeRecord (done.info, { { "state", "uploaded" }, { "token", result.token }, { "link", result.url } });
    archive (file, done.bounced, done.info, result.url, result.token, true);
    if (found != queue.end())
        queue.erase (found);
    changed();
}

void BounceWatcher::lookUpFinished (bool answered, const juce::String& link)
{
    if (! flight.active)
        return;

    const auto done = flight;
    flight = {};
    const auto found = queue.find (done.key);

    if (answered && link.isNotEmpty())
    {
        writeRecord (done.info, { { "state", "uploaded" }, { "link", link } });
        archive (locate (done), done.bounced, done.info, link, {}, false);
        if (found != queue.end())
            queue.erase (found);
    }
    else if (answered)
    {
        // The service never got it: upload it now.
        if (found != queue.end())
        {
            found->second.inFlight = false;
            found->second.lookUpFirst = false;
        }
    }
    else
        countFailure (done);

    changed();
}

void BounceWatcher::countFailure (const Flight& done)
{
    const auto found = queue.find (done.key);
    if (found == queue.end())
        return; // the folder changed meanwhile; the next scan finds the file again

    auto& entry = found->second;
    entry.inFlight = false;
    entry.stableTicks = readyTicks; // it need not settle again
    entry.attempts += 1;
    entry.retryAt = now() + retryDelayMs (entry.attempts);

    const bool stuck = entry.attempts >= maxAttempts;
    writeRecord (done.info, { { "state", stuck ? "stuck" : "retry" } });
    if (stuck)
    {
        givenUp[done.key] = { done.info, false };
        queue.erase (found);
    }
}

juce::File BounceWatcher::locate (const Flight& done) const
{
    // Renamed while it went out: the same file under another name in its folder.
    BounceFileInfo info;
    if (BounceFiles::look (done.file, info) && info.isSameFileAs (done.info))
        return done.file;

    for (const auto& file : BounceFiles::regularFilesIn (done.bounced))
        if (BounceFiles::look (file, info) && info.isSameFileAs (done.info))
            return file;
    return {};
}

void BounceWatcher::archive (const juce::File& file, const juce::File& bounced, const BounceFileInfo& info,
                             const juce::String& link, const juce::String& token, bool notify)
{
    const auto name = file != juce::File() ? file.getFileName() : recordOf (info, "name");
    const auto named = juce::File::createFileWithoutCheckingPath (name);

    // Beside the Bounced the file was in, also after the folder changed.
    if (file != juce::File())
        BounceFiles::moveWithoutReplacing (file, bounced.getSiblingFile ("Uploaded"));

    writeRecord (info, { { "state", "done" } }, true);

    if (notify && onUploaded)
        onUploaded (named.getFileNameWithoutExtension(), link, token, lossyOf (named));
}
} // namespace kestrelix
