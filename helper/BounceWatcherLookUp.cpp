// BounceWatcher: asking the service about an upload whose answer was lost,
// before the file goes out again.
#include "BounceWatcher.h"

namespace kestrelix
{
namespace
{
    // Past this, the oldest links of earlier versions are forgotten.
    constexpr int maxEarlierLinks = 16;
} // namespace

// Starts a look-up only when the record holds both the uploaded name and a start time; without
// either there is nothing to ask by, so lookUpFirst is cleared and the file is uploaded at once.
// Otherwise it fills `flight` the way startUpload does, so a second look-up or upload cannot start
// meanwhile, and it asks the client about the lost upload. The answer reaches lookUpFinished
// through a weak reference, so a watcher destroyed before the reply is never called.
void BounceWatcher::startLookUp (Entry& entry, const BounceFileInfo& info)
{
    const auto upload = lastUploadOf (info);
    // A missing "startedAt" record reads as 0 through getLargeIntValue, so an absent value and a
    // zero value are both rejected here.
    if (upload.name.isEmpty() || upload.startedAt <= 0)
    {
        entry.lookUpFirst = false;
        startUpload (entry, info);
        return;
    }

    entry.inFlight = true;
    // lookUpFinished drops any answer that arrives while `flight` is inactive, so `flight` must be
    // set before the request goes out.
    flight = { true, info.key(), entry.file, entry.file.getParentDirectory(), info };

    // The client receives this file's own earlier links together with the links of every other
    // file, as the `taken` list.
    auto taken = linksOfOtherFiles (info.key());
    taken.addArray (upload.earlierLinks);

    juce::WeakReference<BounceWatcher> self (this);
    // The extension is stripped because startUpload sends the title as the file name without its
    // extension, so the look-up asks by that same title.
    client.lookUpLostUpload (juce::File::createFileWithoutCheckingPath (upload.name).getFileNameWithoutExtension(),
                             upload.startedAt, wallNow(), taken,
                             [self] (const ListenLaterClient::LostUpload& answer)
                             {
                                 if (auto* w = self.get())
                                     w->lookUpFinished (answer); });
}

// Handles one answer in four ways. No answer: countFailure keeps the file marked as possibly
// arrived. Listed, and the file unchanged since the upload began: archived as uploaded. Unlisted
// but unchanged: another look-up is scheduled through askAgainLater. Anything else: the entry is
// cleared so the next scan uploads the file again. `flight` is copied and reset before any of
// this, so a new start can reuse it.
void BounceWatcher::lookUpFinished (const ListenLaterClient::LostUpload& answer)
{
    if (! flight.active)
        return;

    const auto done = flight;
    flight = {};
    // This can be `queue.end()` when the folder was rescanned during the look-up, so every use
    // below checks for that first.
    const auto found = queue.find (done.key);

    if (! answer.answered)
    {
        countFailure (done, true);
        changed();
        return;
    }

    const auto file = locate (done);
    // The comparison runs against the start size and time held before any record below is
    // rewritten.
    const bool unchanged = unchangedSinceUploadStart (lastUploadOf (done.info), file);
    if (answer.found && unchanged)
    {
        // The service has it; a listed url we cannot use still means that, as a 200 does.
        const bool notify = found != queue.end() && found->second.sentThisRun;
        writeRecord (done.info, { { "state", "uploaded" }, { "link", answer.link }, { "mayHaveArrived", {} } });
        // A look-up returns no token, so the file is archived with an empty one.
        archive (file, done.bounced, done.info, answer.link, {}, notify);
        if (found != queue.end())
            queue.erase (found);
        changed();
        return;
    }

    // Not listed yet: the service may still be working on what it received.
    if (! answer.found && unchanged && askAgainLater (done))
    {
        changed();
        return;
    }

    // The service never got it, or got what the file was before it changed:
    // upload it now, once it has settled.
    const auto earlierLinks = rememberEarlierLink (done.info, answer.found ? answer.listedUrl : juce::String());
    // With the mark cleared here and lookUpFirst cleared below, the next attempt uploads straight
    // away instead of asking again.
    rememberMayHaveArrived (done.info, false);
    writeRecord (done.info, { { "earlierLinks", earlierLinks }, { "mayHaveArrived", {} } });
    if (found != queue.end())
    {
        auto& entry = found->second;
        entry.inFlight = false;
        entry.lookUpFirst = false;
        entry.lookUpsWithoutLink = 0;
        if (! unchanged)
        {
            // A changed file has to settle again: its stable-tick count starts over and its last
            // seen size is forgotten.
            entry.stableTicks = 0;
            entry.lastSize = -1;
        }
    }
    changed();
}

// Returns true when another look-up has been arranged, or the entry is gone and the record's mark
// will bring one later; returns false once the file has used up every delay, so the caller uploads
// it. For example, with a two-entry delay table the third unlisted answer returns false.
bool BounceWatcher::askAgainLater (const Flight& done)
{
    const auto found = queue.find (done.key);
    if (found == queue.end())
        return true; // the folder changed meanwhile: the mark stays for the next scan's look-up

    auto& entry = found->second;
    // lookUpsWithoutLink indexes lookUpAgainSeconds, so this check also keeps the index below
    // inside the table.
    if (entry.lookUpsWithoutLink >= (int) lookUpAgainSeconds.size())
        return false;

    entry.inFlight = false;
    entry.lookUpFirst = true;
    // readyTicks here means the file counts as already settled, so only the delay holds back the
    // next look-up.
    entry.stableTicks = readyTicks;
    // The delays are in seconds and now() is in milliseconds: a 60 second entry puts retryAt 60000
    // ms ahead.
    entry.retryAt = now() + (juce::int64) lookUpAgainSeconds[(size_t) entry.lookUpsWithoutLink] * 1000;
    ++entry.lookUpsWithoutLink;
    return true;
}

// Reports the file as unchanged unless its current size or modification time differ from those
// recorded when the upload began.
bool BounceWatcher::unchangedSinceUploadStart (const SentUpload& upload, const juce::File& file) const
{
    // lastUploadOf sets size to -1 when either start field is missing from the record.
    if (upload.info.size < 0)
        return true; // recorded before the start's size was kept: as it was taken then

    BounceFileInfo info;
    if (file == juce::File() || ! BounceFiles::look (file, info))
        return true; // gone: nothing is left to send instead
    return info.size == upload.info.size && info.modifiedNs == upload.info.modifiedNs;
}

// The in-memory upload is preferred, and only when it belongs to the same file. Otherwise one is
// rebuilt from the record's fields, and that rebuilt copy is returned without being stored.
BounceWatcher::SentUpload BounceWatcher::lastUploadOf (const BounceFileInfo& info) const
{
    if (const auto found = sentUploads.find (info.key());
        found != sentUploads.end() && found->second.info.isSameFileAs (info))
        return found->second;

    SentUpload upload;
    upload.info = info;
    const auto size = recordOf (info, "startSize");
    const auto modified = recordOf (info, "startModifiedNs");
    upload.info.size = size.isNotEmpty() && modified.isNotEmpty() ? size.getLargeIntValue() : -1;
    upload.info.modifiedNs = modified.getLargeIntValue();
    upload.name = recordOf (info, "name");
    upload.startedAt = recordOf (info, "startedAt").getLargeIntValue();
    // Earlier links are kept space-separated; removeEmptyStrings drops the empty tokens that
    // doubled spaces produce.
    upload.earlierLinks = juce::StringArray::fromTokens (recordOf (info, "earlierLinks"), " ", {});
    upload.earlierLinks.removeEmptyStrings();
    // startUpload writes state "uploading" and countFailure writes "1"; either one means the
    // service may hold the file.
    upload.mayHaveArrived = recordOf (info, "state") == "uploading" || recordOf (info, "mayHaveArrived") == "1";
    return upload;
}

bool BounceWatcher::mayHaveArrived (const BounceFileInfo& info) const
{
    return lastUploadOf (info).mayHaveArrived;
}

// Changes only the in-memory upload, and only when it matches this file; callers write the
// record's own mark separately.
void BounceWatcher::rememberMayHaveArrived (const BounceFileInfo& info, bool mayHave)
{
    if (const auto found = sentUploads.find (info.key());
        found != sentUploads.end() && found->second.info.isSameFileAs (info))
        found->second.mayHaveArrived = mayHave;
}

juce::String BounceWatcher::rememberEarlierLink (const BounceFileInfo& info, const juce::String& url)
{
    auto upload = lastUploadOf (info);
    // A URL containing whitespace is refused because the list is stored joined by spaces and would
    // split apart when read back.
    if (url.isNotEmpty() && ! url.containsAnyOf (" \t\r\n"))
    {
        upload.earlierLinks.addIfNotAlreadyThere (url);
        // Keeps the newest entries. With 17 links, one (the oldest, since additions go at the end)
        // is removed; with 16 or fewer the count is zero or negative and nothing is removed.
        upload.earlierLinks.removeRange (0, upload.earlierLinks.size() - maxEarlierLinks);
        // Storing the upload here makes a link remembered from a record-rebuilt upload visible to
        // later calls as well.
        sentUploads[info.key()] = upload;
    }
    return upload.earlierLinks.joinIntoString (" ");
}

// Gathers every link the record file, the archive and the in-memory uploads hold for keys other
// than this one. Record names take the form "<key>.<field>", so this file's own entries are
// skipped by their prefix.
juce::StringArray BounceWatcher::linksOfOtherFiles (const juce::String& key) const
{
    const auto own = key + ".";
    juce::StringArray links;
    for (const auto& [name, value] : stateFile.allValues())
    {
        if (name.startsWith (own) || value.isEmpty())
            continue;
        if (name.endsWith (".link"))
            links.add (value);
        else if (name.endsWith (".earlierLinks"))
            links.addTokens (value, " ", {});
    }
    for (const auto& [other, link] : archivedLinks)
        if (other != key)
            links.add (link);
    for (const auto& [other, upload] : sentUploads)
        if (other != key)
            links.addArray (upload.earlierLinks);
    links.removeEmptyStrings();
    return links;
}
} // namespace kestrelix
