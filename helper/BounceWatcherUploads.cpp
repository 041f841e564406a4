// BounceWatcher: the running upload, its outcome, the archive and the records.
#include "BounceWatcher.h"

namespace kestrelix
{
void BounceWatcher::startUpload (Entry& entry, const BounceFileInfo& info)
{
    entry.inFlight = true;
    entry.sentThisRun = true;
    entry.lookUpsWithoutLink = 0;
    flight = { true, info.key(), entry.file, entry.file.getParentDirectory(), info };

    // From here until an answer the service may get the file: the mark makes
    // any later attempt, in this run or the next, ask the service first. What
    // that look-up needs is kept here too, in case the record cannot be written.
    const auto earlierLinks = lastUploadOf (info).earlierLinks;
    const SentUpload upload { info, entry.file.getFileName(), wallNow(), earlierLinks, true };
    sentUploads[info.key()] = upload;
    writeRecord (info, { { "state", "uploading" },
                         { "name", upload.name },
                         { "startedAt", juce::String (upload.startedAt) },
                         { "startSize", juce::String (info.size) },
                         { "startModifiedNs", juce::String (info.modifiedNs) },
                         { "earlierLinks", earlierLinks.joinIntoString (" ") },
                         { "mayHaveArrived", "1" },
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

void BounceWatcher::uploadFinished (const ListenLaterClient::Result& result)
{
    if (! flight.active)
        return;

    const auto done = flight;
    flight = {};
    const auto found = queue.find (done.key);

    // An answer came: the service's word on this upload is final.
    if (result.status != 0)
        rememberMayHaveArrived (done.info, false);

    // After a 200 the service holds the file, usable link or not: it is sent,
    // and a retry would only leave a second copy there.
    if (! result.ok && ! result.fileTaken())
    {
        client.clearResult();
        // The whole file went out and no answer came (a time-out while the
        // service worked on it, a dropped connection, a cancel): it may be there.
        countFailure (done, result.status == 0 && result.bodySent);
        changed();
        return;
    }

    // The link is reported through the notification; the client's copy is this
    // upload's (and so is its status text when the answer had no usable link).
    if (client.getLastLink() == result.url)
        client.clearResult();

    const auto file = locate (done);
    BounceFileInfo nowInfo;
    if (file != juce::File() && BounceFiles::look (file, nowInfo)
        && (nowInfo.size != done.info.size || nowInfo.modifiedNs != done.info.modifiedNs))
    {
        // Written to while it went out: what the service got is not the file,
        // and its link is never taken for a later upload of it.
        writeRecord (done.info, { { "state", "retry" },
                                  { "link", result.url },
                                  { "token", result.token },
                                  { "earlierLinks", rememberEarlierLink (done.info, result.url) },
                                  { "mayHaveArrived", {} } });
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

    // Without a usable link the service's own words, if any, stay with the record.
    writeRecord (done.info, { { "state", "uploaded" },
                              { "token", result.token },
                              { "link", result.url },
                              { "message", result.ok ? juce::String() : result.message },
                              { "mayHaveArrived", {} } });
    archive (file, done.bounced, done.info, result.url, result.token, true);
    if (found != queue.end())
        queue.erase (found);
    changed();
}

void BounceWatcher::countFailure (const Flight& done, bool mayHaveArrived)
{
    rememberMayHaveArrived (done.info, mayHaveArrived);
    const auto found = queue.find (done.key);
    if (found == queue.end())
        return; // the folder changed meanwhile; the next scan finds the file again

    auto& entry = found->second;
    entry.inFlight = false;
    entry.stableTicks = readyTicks; // it need not settle again
    entry.attempts += 1;
    entry.retryAt = now() + retryDelayMs (entry.attempts);
    entry.lookUpFirst = mayHaveArrived;

    // The mark stays with the record, so that neither a restart nor a later
    // scan sends it blind.
    const bool stuck = entry.attempts >= maxAttempts;
    writeRecord (done.info, { { "state", stuck ? "stuck" : "retry" }, { "mayHaveArrived", mayHaveArrived ? "1" : "" } });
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
    const auto name = file != juce::File() ? file.getFileName() : lastUploadOf (info).name;
    const auto named = juce::File::createFileWithoutCheckingPath (name);

    // Beside the Bounced the file was in, also after the folder changed.
    if (file != juce::File())
        BounceFiles::moveWithoutReplacing (file, bounced.getSiblingFile ("Uploaded"));

    writeRecord (info, { { "state", "done" } }, true);
    sentUploads.erase (info.key());
    if (link.isNotEmpty())
        archivedLinks[info.key()] = link;

    if (notify && onUploaded)
        onUploaded (named.getFileNameWithoutExtension(), link, token, lossyOf (named));
}
} // namespace kestrelix
