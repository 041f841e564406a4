#pragma once

#include "BounceFiles.h"
#include "common/account/ListenLaterClient.h"
#include "common/account/SettingsFile.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <map>

namespace kestrelix
{
// Turns the bounce folder into an upload queue: audio files that appear in its
// "Bounced" are uploaded once they have stopped changing, one at a time, then
// moved into "Uploaded", recorded and reported. Failed uploads are retried
// after 10, 20, 40, 80 and 160 s and given up after six attempts. Every file's
// progress is kept in a state file of its own, so that an upload the helper did
// not see finish is still archived (or looked up on the service) at the next
// start. Everything here runs on the message thread.
class BounceWatcher : private juce::Timer
{
public:
    // The folder's change events (the platform's in the helper): start
    // replaces any running watch; the callback only asks for a rescan.
    struct FolderEvents
    {
        std::function<bool (const juce::String& folder, std::function<void()> onChanged)> start;
        std::function<void()> stop;
    };

    // Milliseconds of a clock: one that never steps for the retries, and the
    // wall clock (since 1970) that the service's link times are compared
    // with. Tests drive their own.
    using Clock = std::function<juce::int64()>;

    struct Entry
    {
        juce::File file;
        juce::int64 lastSize = -1;
        int stableTicks = 0;
        int attempts = 0;
        juce::int64 retryAt = 0; // on the watcher's clock; 0 = at once
        bool inFlight = false;
        bool lookUpFirst = false;   // an earlier upload of it may have reached the service
        bool sentThisRun = false;   // an upload of it ran since the helper started
        int lookUpsWithoutLink = 0; // answered look-ups that did not list it yet
    };

    // The state file is TessaneBounce.settings in stateFolder (beside the shared settings).
    BounceWatcher (ListenLaterClient& client, SettingsFile& mainSettings, const juce::File& stateFolder,
                   FolderEvents events, Clock clock = {}, Clock wallClock = {});
    ~BounceWatcher() override;

    // Link options of the uploads, set by the application.
    int expiryDays = 7;
    bool burn = false;
    juce::String pin;
    bool download = false;
    bool copyLink = false;

    std::function<bool()> canUpload;
    std::function<void (const juce::String& title, const juce::String& link, const juce::String& token,
                        const juce::String& lossyKind)>
        onUploaded;
    std::function<void()> onChanged;

    // Makes "Bounced" and "Uploaded" inside folder; true when both exist.
    static bool ensureStructure (const juce::File& folder);

    // Resumes the folder saved under "bounceFolder".
    void restoreFromSettings();
    // Switches to folder and remembers it (an unusable folder changes nothing).
    void setFolder (const juce::File& folder);
    // Stops watching and forgets the folder.
    void forgetFolder();
    // Begins watching root.
    void start();
    // Lists "Bounced" and queues new files; also the folder-change callback.
    void scan();

    static bool isAudio (const juce::File& file);
    static juce::String lossyOf (const juce::File& file);

    // One second's work: settle the queued files, then start an upload (the timer's).
    void tick();

    const juce::File& getRoot() const noexcept { return root; }
    bool isWatching() const noexcept { return watching; }
    int getSentCount() const;
    const std::map<juce::String, Entry>& getQueue() const noexcept { return queue; }
    // An upload or a look-up of the watcher's own is running.
    bool isBusy() const noexcept { return flight.active; }
    SettingsFile& getStateFile() noexcept { return stateFile; }

    // The delay before the retry that follows the given number of failures.
    static juce::int64 retryDelayMs (int attempts);
    static constexpr int maxAttempts = 6;
    // After an answered look-up that did not list the file while it may have
    // reached the service (which may still be working on it): the waits before
    // each further look-up. Only after the last is it sent again.
    static constexpr std::array<int, 4> lookUpAgainSeconds { 20, 40, 80, 160 };
    static constexpr int readyTicks = 3;
    // Files with records in the state file: past maxRecords the oldest records
    // of files no longer in "Bounced" go, down to recordsAfterTrim.
    static constexpr int maxRecords = 2000;
    static constexpr int recordsAfterTrim = 1500;

private:
    // A file given up on in this run ("stuck" or "toobig"), as it was then:
    // scans pass it by until it changes, or the limit grows past a too-big one.
    struct GivenUp
    {
        BounceFileInfo info;
        bool tooBig = false;
    };

    // A file's last upload as it started, kept here as well as in its record:
    // a look-up must not depend on the state file being readable or writable.
    struct SentUpload
    {
        BounceFileInfo info; // the file as its upload started
        juce::String name;
        juce::int64 startedAt = 0;      // on the wall clock
        juce::StringArray earlierLinks; // links the file's earlier versions got
        bool mayHaveArrived = false;
    };

    // The running upload or look-up, recorded with where the file was.
    struct Flight
    {
        bool active = false;
        juce::String key;
        juce::File file;
        juce::File bounced;
        BounceFileInfo info;
    };

    void timerCallback() override;
    void stopWatch();
    void resumeInterrupted();
    void settleAndQueue();
    void pump();
    void startUpload (Entry& entry, const BounceFileInfo& info);
    void startLookUp (Entry& entry, const BounceFileInfo& info);
    void uploadFinished (const ListenLaterClient::Result& result);
    void lookUpFinished (const ListenLaterClient::LostUpload& answer);
    // Whether the answer's absence of a link may yet change: then the look-up
    // is asked again later and true is returned.
    bool askAgainLater (const Flight& flight);
    // One failed attempt; mayHaveArrived: the service may hold the file all the
    // same, so the next attempt asks it first.
    void countFailure (const Flight& flight, bool mayHaveArrived);
    // The file has the size and modification time its upload started with.
    bool unchangedSinceUploadStart (const SentUpload& upload, const juce::File& file) const;
    // The links that files other than key's got, as the records and this run know them.
    juce::StringArray linksOfOtherFiles (const juce::String& key) const;
    // The last upload of the file: as remembered in this run, else as its
    // record holds it (startedAt 0 when neither knows one).
    SentUpload lastUploadOf (const BounceFileInfo& info) const;
    // Whether the last upload of the file may have reached the service unanswered.
    bool mayHaveArrived (const BounceFileInfo& info) const;
    void rememberMayHaveArrived (const BounceFileInfo& info, bool mayHave);
    // Adds a link that an earlier version of the file got (never one of a
    // later upload's) to what this run remembers of it; the record's value of
    // its earlier links, for the caller's next write.
    juce::String rememberEarlierLink (const BounceFileInfo& info, const juce::String& url);
    juce::File locate (const Flight& flight) const;
    // Moves the file into "Uploaded", records it done and reports the link
    // and token the service gave it.
    void archive (const juce::File& file, const juce::File& bounced, const BounceFileInfo& info,
                  const juce::String& link, const juce::String& token, bool notify);
    bool isGivenUp (const juce::String& key, const BounceFileInfo& info) const;

    // The records of one file; a record left by another file that had the same
    // inode reads as none.
    juce::String recordOf (const BounceFileInfo& info, const char* field) const;
    void writeRecord (const BounceFileInfo& info, const std::map<juce::String, juce::String>& fields,
                      bool countSent = false);
    void trimRecords (SettingsFile::Values& values, const juce::String& writtenKey) const;

    juce::File bouncedFolder() const { return root.getChildFile ("Bounced"); }
    juce::int64 now() const { return clock(); }
    juce::int64 wallNow() const { return wallClock(); }
    void changed();

    ListenLaterClient& client;
    SettingsFile& mainSettings;
    SettingsFile stateFile;
    FolderEvents events;
    Clock clock;
    Clock wallClock;
    juce::File root;
    Flight flight;
    std::map<juce::String, Entry> queue;
    std::map<juce::String, GivenUp> givenUp;
    std::map<juce::String, SentUpload> sentUploads;
    std::map<juce::String, juce::String> archivedLinks; // by key: the links files got in this run
    bool watching = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BounceWatcher)
    JUCE_DECLARE_NON_COPYABLE (BounceWatcher)
};
} // namespace kestrelix
