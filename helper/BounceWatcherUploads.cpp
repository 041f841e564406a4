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

    // After a 200 the service holds the file, usable link or not: it is sent,
    // and a retry would only leave a second copy there.
    if (! result.ok && ! result.fileTaken())
    {
        client.clearResult();
        countFailure (done);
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

    // Without a usable link the service's own words, if any, stay with the record.
    writeRecord (done.info, { { "state", "uploaded" },
                              { "token", result.token },
                              { "link", result.url },
                              { "message", result.ok ? juce::String() : result.message } });
    archive (file, done.bounced, done.info, true);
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
        archive (locate (done), done.bounced, done.info, false);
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
        queue.erase (found);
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
                             bool notify)
{
    const auto name = file != juce::File() ? file.getFileName() : recordOf (info, "name");
    const auto named = juce::File::createFileWithoutCheckingPath (name);
    const auto link = recordOf (info, "link");
    const auto token = recordOf (info, "token");

    // Beside the Bounced the file was in, also after the folder changed.
    if (file != juce::File())
        BounceFiles::moveWithoutReplacing (file, bounced.getSiblingFile ("Uploaded"));

    writeRecord (info, { { "state", "done" } }, true);

    if (notify && onUploaded)
        onUploaded (named.getFileNameWithoutExtension(), link, token, lossyOf (named));
}

//==============================================================================
juce::String BounceWatcher::recordOf (const BounceFileInfo& info, const char* field) const
{
    const auto key = info.key();
    if (stateFile.getValue (key + ".dev") != juce::String (info.device)
        || stateFile.getValue (key + ".birth") != info.birthText())
        return {};
    return stateFile.getValue (key + "." + field);
}

void BounceWatcher::writeRecord (const BounceFileInfo& info, const std::map<juce::String, juce::String>& fields,
                                 bool countSent)
{
    const auto key = info.key();
    const auto device = juce::String (info.device);
    const auto birth = info.birthText();

    stateFile.write ([&] (SettingsFile::Values& values)
                     {
                         if (values[key + ".dev"] != device || values[key + ".birth"] != birth)
                         {
                             // Left by an earlier file with this inode: none of it is this file's.
                             const auto prefix = key + ".";
                             for (auto it = values.lower_bound (prefix);
                                  it != values.end() && it->first.startsWith (prefix);)
                                 it = values.erase (it);
                         }
                         values[key + ".dev"] = device;
                         values[key + ".birth"] = birth;
                         for (const auto& [field, value] : fields)
                             values[key + "." + field] = value;
                         // With the record in one write: a file is counted exactly when it is done.
                         if (countSent)
                             values["sentCount"] = juce::String (values["sentCount"].getIntValue() + 1); });
}
} // namespace kestrelix
