/*
 * Runs the watcher's life cycle and queue: it adopts, restores and forgets the bounce folder,
 * lists "Bounced" into the queue, settles entries every second and picks the single upload or
 * look-up to start. start connects the folder events to scan through a weak reference and starts
 * the one-second timer, whose tick calls settleAndQueue and then pump. Before the first scan, it
 * archives files whose upload result is already recorded. scan reads each file's record: done
 * files are skipped, uploaded ones are archived, unchanged given-up ones are passed over and the
 * rest are queued. pump starts work only when no flight is active, uploads are allowed, the client
 * is idle with a token, and an entry is stable and past its retry time.
 */
#include "BounceWatcher.h"

#include <chrono>

namespace kestrelix
{
namespace
{
    // The main settings key that holds the bounce folder's path.
    const char* const folderKey = "bounceFolder";

    // Far above what maxRecords records take; a larger file is not read, and
    // is left as it is rather than replaced.
    constexpr juce::int64 maxStateFileBytes = 32 * 1024 * 1024;

    // A steady clock, so retry times do not jump when the wall clock is set.
    juce::int64 steadyMillis()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }
} // namespace

// Clocks that are not given default to steady milliseconds for retries and to wall-clock
// milliseconds for link times.
BounceWatcher::BounceWatcher (ListenLaterClient& clientToUse, SettingsFile& settings, const juce::File& stateFolder,
                              FolderEvents folderEvents, Clock clockToUse, Clock wallClockToUse)
    : client (clientToUse),
      mainSettings (settings),
      stateFile (stateFolder, "TessaneBounce.settings", maxStateFileBytes, SettingsFile::Unreadable::keep),
      events (std::move (folderEvents)),
      clock (clockToUse ? std::move (clockToUse) : Clock (steadyMillis)),
      wallClock (wallClockToUse ? std::move (wallClockToUse) : Clock (juce::Time::currentTimeMillis))
{
}

// The timer and the folder events stop before the weak references are cleared, so no later
// callback reaches a watcher being destroyed.
BounceWatcher::~BounceWatcher()
{
    stopTimer();
    if (events.stop)
        events.stop();
    masterReference.clear();
}

bool BounceWatcher::ensureStructure (const juce::File& folder)
{
    const auto bounced = folder.getChildFile ("Bounced");
    // "Bounced" comes first; when it cannot be made, "Uploaded" is not attempted.
    if (! bounced.isDirectory() && ! bounced.createDirectory())
        return false;
    const auto uploaded = folder.getChildFile ("Uploaded");
    return uploaded.isDirectory() || uploaded.createDirectory();
}

bool BounceWatcher::isAudio (const juce::File& file)
{
    // Lowercased, so ".WAV" and ".Flac" count too.
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac"
           || lossyOf (file).isNotEmpty();
}

juce::String BounceWatcher::lossyOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".mp3")
        return "mp3";
    if (extension == ".m4a" || extension == ".aac")
        return "aac";
    return {};
}

juce::int64 BounceWatcher::retryDelayMs (int attempts)
{
    // 5 s doubled per failure and capped at 300 s: 1 failure gives 10 s, 5 give 160 s, 6 would
    // give 320 s and are capped at 300 s; 0 gives 5 s.
    const auto seconds = juce::jmin ((juce::int64) 5 << juce::jlimit (0, 6, attempts), (juce::int64) 300);
    return seconds * 1000;
}

int BounceWatcher::getSentCount() const
{
    return stateFile.getValue ("sentCount").getIntValue();
}

void BounceWatcher::changed()
{
    if (onChanged)
        onChanged();
}

//==============================================================================
void BounceWatcher::restoreFromSettings()
{
    // The state file is reloaded before anything reads it; a saved path that is relative or no
    // longer a folder is ignored.
    stateFile.reload();
    const auto saved = mainSettings.getValue (folderKey);
    if (saved.isEmpty() || ! juce::File::isAbsolutePath (saved))
        return;

    const juce::File folder (saved);
    if (! folder.isDirectory())
        return;

    root = folder;
    // root is set even when the structure cannot be made, but watching is then not started.
    if (ensureStructure (folder))
        start();
}

void BounceWatcher::stopWatch()
{
    // The queue is cleared, but the running flight is kept.
    watching = false;
    stopTimer();
    if (events.stop)
        events.stop();
    // The running upload stays recorded in flight and finishes by its own record.
    queue.clear();
}

void BounceWatcher::setFolder (const juce::File& folder)
{
    // The old watch stops even when the new folder turns out to be unusable; root and the saved
    // path then stay as they were.
    stopWatch();
    if (! folder.isDirectory() || ! ensureStructure (folder))
        return;

    root = folder;
    const auto& path = folder.getFullPathName();
    mainSettings.write ([&path] (SettingsFile::Values& values)
                        { values[folderKey] = path; });
    start();
}

void BounceWatcher::forgetFolder()
{
    stopWatch();
    root = juce::File();
    mainSettings.write ([] (SettingsFile::Values& values)
                        { values.erase (folderKey); });
}

void BounceWatcher::start()
{
    juce::WeakReference<BounceWatcher> self (this);
    // watching is true only when a start function exists and reports success; otherwise the timer
    // still runs, but tick and scan return at once.
    watching = events.start && events.start (bouncedFolder().getFullPathName(), [self]
                                             {
                                                 if (auto* w = self.get())
                                                     w->scan(); });
    startTimer (1000);
    stateFile.reload();
    // Runs before scan, so a file whose result is already stored is archived rather than queued
    // for another upload.
    resumeInterrupted();
    scan();
    changed();
}

void BounceWatcher::resumeInterrupted()
{
    // Uploads whose result was stored but whose file had not moved yet.
    for (const auto& file : BounceFiles::regularFilesIn (bouncedFolder()))
    {
        BounceFileInfo info;
        // Inode 0 cannot key a record, so such files are skipped.
        if (isAudio (file) && BounceFiles::look (file, info) && info.regular && info.inode != 0
            && recordOf (info, "state") == "uploaded")
            archive (file, bouncedFolder(), info, recordOf (info, "link"), recordOf (info, "token"), false);
    }
}

void BounceWatcher::scan()
{
    if (! watching || ! root.isDirectory())
        return;

    for (const auto& file : BounceFiles::regularFilesIn (bouncedFolder()))
    {
        // Names starting with a dot, such as temporary files, are not queued.
        if (! isAudio (file) || file.getFileName().startsWith ("."))
            continue;

        BounceFileInfo info;
        if (! BounceFiles::look (file, info) || ! info.regular || info.inode == 0)
            continue;

        const auto key = info.key();
        // A file already queued or in flight is not queued twice.
        if (queue.count (key) != 0 || (flight.active && flight.key == key))
            continue;

        const auto state = recordOf (info, "state");
        if (state == "done")
            continue;

        if (state == "uploaded")
        {
            archive (file, bouncedFolder(), info, recordOf (info, "link"), recordOf (info, "token"), false);
            continue;
        }

        if (isGivenUp (key, info))
            continue;

        Entry entry;
        entry.file = file;
        // Cut short, or sent without an answer: the service may have it already.
        entry.lookUpFirst = mayHaveArrived (info);
        queue.emplace (key, entry);
    }
    changed();
}

bool BounceWatcher::isGivenUp (const juce::String& key, const BounceFileInfo& info) const
{
    // Until it changes: the same refusal or the same limit would follow.
    const auto found = givenUp.find (key);
    if (found == givenUp.end())
        return false;

    const auto& then = found->second;
    const bool unchanged = then.info.isSameFileAs (info) && then.info.size == info.size
                           && then.info.modifiedNs == info.modifiedNs;
    // A too-big file is re-queued, even when unchanged, once the client's limit has grown to its
    // size.
    return unchanged && ! (then.tooBig && info.size <= client.getMaxFileBytes());
}

void BounceWatcher::timerCallback()
{
    tick();
}

void BounceWatcher::tick()
{
    if (! watching)
        return;
    settleAndQueue();
    pump();
}

void BounceWatcher::settleAndQueue()
{
    for (auto it = queue.begin(); it != queue.end();)
    {
        auto& entry = it->second;
        if (entry.inFlight)
        {
            ++it;
            continue;
        }

        BounceFileInfo info;
        // A different key means the path now names another file; the entry is dropped, and the
        // next scan may queue the newcomer.
        if (! BounceFiles::look (entry.file, info) || ! info.regular || info.key() != it->first)
        {
            it = queue.erase (it);
            continue;
        }

        if (! BounceFiles::isFullyPresent (info))
        {
            entry.stableTicks = 0;
            entry.lastSize = -1;
        }
        else
        {
            // With lastSize at -1, a steady 1000-byte file counts 0, 1, 2, 3 over four ticks and
            // is ready at readyTicks 3; an empty file never counts.
            entry.stableTicks = info.size > 0 && info.size == entry.lastSize ? entry.stableTicks + 1 : 0;
            entry.lastSize = info.size;
        }
        ++it;
    }
}

void BounceWatcher::pump()
{
    if (flight.active)
        return;
    if (canUpload && ! canUpload())
        return;
    if (client.getState() != ClientState::Idle)
        return;
    if (client.storedToken().isEmpty())
        return;

    const auto time = now();
    // The map is ordered by its string keys, so the first ready entry wins: "f12" comes before
    // "f9".
    auto it = std::find_if (queue.begin(), queue.end(), [time] (const auto& item)
                            {
                                const auto& e = item.second;
                                return ! e.inFlight && e.stableTicks >= readyTicks
                                       && (e.retryAt == 0 || e.retryAt <= time); });
    if (it == queue.end())
        return;

    BounceFileInfo info;
    // Examined again, since the file may have changed or been replaced since the last tick.
    if (! BounceFiles::look (it->second.file, info) || ! info.regular || info.key() != it->first)
    {
        queue.erase (it);
        changed();
        return;
    }

    if (info.size > client.getMaxFileBytes())
    {
        // Recorded as too big and given up on with tooBig set, so isGivenUp lets it back once the
        // limit grows.
        writeRecord (info, { { "state", "toobig" }, { "name", it->second.file.getFileName() } });
        givenUp[it->first] = { info, true };
        queue.erase (it);
    }
    else if (it->second.lookUpFirst)
        startLookUp (it->second, info);
    else
        startUpload (it->second, info);

    changed();
}
} // namespace kestrelix
