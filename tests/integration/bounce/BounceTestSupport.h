#pragma once

#include "AccountTestSupport.h"
#include "FileBytes.h"

#include "common/seams/HelperPlatform.h"
#include "helper/BounceWatcher.h"

#include <sys/stat.h>

#include <optional>

namespace kestrelix::test
{
// A watcher on a fresh bounce folder, the client signed in against the fake
// service, folder events the test fires itself and a clock the test steps.
class BounceTest : public AccountTest
{
protected:
    static inline const juce::String token = "tok-bounce-0001";

    struct Notice
    {
        juce::String title, link, token, lossy;
    };

    void SetUp() override
    {
        AccountTest::SetUp();
        ::unsetenv ("KESTRELIX_UPLOAD_URL");
        root = service->folder().getChildFile ("bounce-" + juce::String (counter)).getChildFile ("Tessane");
        root.deleteRecursively();
        root.createDirectory();
        storeToken (token);
        settings = std::make_unique<SettingsFile> (settingsFolder);
        settings->reload();
        makeClient();
        makeWatcher();
    }

    void makeClient()
    {
        auto limits = fastLimits();
        limits.uploadMs = 3000;
        client = std::make_unique<ListenLaterClient> (*settings, limits);
    }

    // Signed in on settings of their own, whose folder is made and empty (the
    // test may put a state file there first); no watcher yet.
    void useFreshSettings (const juce::String& folderName)
    {
        watcher.reset();
        client.reset();
        settingsFolder = service->folder().getChildFile (folderName);
        settingsFolder.deleteRecursively();
        ASSERT_TRUE (settingsFolder.createDirectory());
        storeToken (token);
        settings = std::make_unique<SettingsFile> (settingsFolder);
        settings->reload();
        makeClient();
    }

    enum class StateFileFault
    {
        OverTheReadLimit, // many years of records: past what is read back, every one still wanted
        CannotBeWritten   // stands for a full or read-only disk
    };

    struct StateFileFaultCase
    {
        const char* what;
        StateFileFault fault;
    };
    static constexpr StateFileFaultCase stateFileFaults[] = {
        { "over the read limit", StateFileFault::OverTheReadLimit },
        { "cannot be written", StateFileFault::CannotBeWritten },
    };

    // Puts a state file that fails in the way given where the watcher keeps its own.
    void breakStateFile (StateFileFault fault) const
    {
        if (fault == StateFileFault::CannotBeWritten)
        {
            ASSERT_TRUE (stateFile().createDirectory());
            return;
        }
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
             << "<VALUE name=\"sentCount\" val=\"41000\"/>\n";
        const auto link = juce::String::repeatedString ("l", 700);
        for (int i = 0; text.getDataSize() <= 33 * 1024 * 1024; ++i)
            text << "<VALUE name=\"f" << (1000000 + i) << ".link\" val=\"" << link << "\"/>\n";
        text << "</PROPERTIES>\n";
        ASSERT_TRUE (stateFile().replaceWithData (text.getData(), text.getDataSize()));
    }

    // The helper stopped without a word (its upload, if any, cut short) and
    // started again: a new client and watcher on the same files.
    void restartHelper()
    {
        watcher.reset();
        client.reset();
        makeClient();
        makeWatcher();
        watcher->restoreFromSettings();
    }

    // Ticks until the watcher's upload is on the wire: the fake has the whole
    // file and (as scripted) has not answered yet.
    void tickUntilPosted (int postsBefore = 0)
    {
        for (int i = 0; i < 4 && posts() == postsBefore; ++i)
        {
            clockMs += 1000;
            watcher->tick();
            pumpFor (2);
        }
        ASSERT_TRUE (pumpUntil ([this, postsBefore]
                                { return posts() == postsBefore + 1; },
                                5000));
    }

    void TearDown() override
    {
        watcher.reset();
        client.reset();
    }

    void makeWatcher (bool eventsStart = true)
    {
        watcher.reset();
        BounceWatcher::FolderEvents events;
        events.start = [this, eventsStart] (const juce::String& folder, std::function<void()> onChanged)
        {
            watchedFolder = folder;
            rescan = eventsStart ? std::move (onChanged) : std::function<void()>();
            return eventsStart;
        };
        events.stop = [this]
        { rescan = {}; };
        watcher = std::make_unique<BounceWatcher> (*client, *settings, settingsFolder, events, steadyClock(),
                                                   wallClock());
        watcher->onUploaded = [this] (const juce::String& title, const juce::String& link, const juce::String& t,
                                      const juce::String& lossy)
        { notices.push_back ({ title, link, t, lossy }); };
    }

    // One case of a table in a bounce folder of its own, on a fresh service
    // and a new watcher that watches it.
    void startCaseIn (const juce::String& folderName)
    {
        service->control ("reset");
        notices.clear();
        root = service->folder().getChildFile (folderName).getChildFile ("Tessane");
        root.deleteRecursively();
        root.createDirectory();
        makeWatcher();
        watcher->setFolder (root);
    }

    // A watcher on the platform's own folder events (inotify and the periodic
    // rescan); rescans counts the callbacks they gave.
    void makeWatcherOnRealEvents()
    {
        watcher.reset();
        BounceWatcher::FolderEvents events;
        events.start = [this] (const juce::String& folder, std::function<void()> onChanged)
        {
            watchedFolder = folder;
            return ::kestrelixStartWatching (folder, [this, onChanged]
                                             {
                                               ++rescans;
                                               onChanged(); });
        };
        events.stop = []
        { ::kestrelixStopWatching(); };
        watcher = std::make_unique<BounceWatcher> (*client, *settings, settingsFolder, events, steadyClock(),
                                                   wallClock());
        watcher->onUploaded = [this] (const juce::String& title, const juce::String& link, const juce::String& t,
                                      const juce::String& lossy)
        { notices.push_back ({ title, link, t, lossy }); };
    }

    BounceWatcher::Clock steadyClock()
    {
        return [this]
        { return clockMs; };
    }

    // The real time, moved on by wallAheadMs: lets a test stand for an upload
    // whose body took many minutes.
    BounceWatcher::Clock wallClock()
    {
        return [this]
        { return juce::Time::currentTimeMillis() + wallAheadMs; };
    }

    // Lets the look-ups that follow an answered look-up without the file's
    // link run their course (the service may still have been working on it).
    void tickThroughLookUpsAgain()
    {
        for (const int seconds : BounceWatcher::lookUpAgainSeconds)
            tick (seconds);
        tick (5);
    }

    juce::File stateFile() const { return settingsFolder.getChildFile ("TessaneBounce.settings"); }

    // Changes whenever the state file is written anew (it is replaced by a
    // new file on every write).
    juce::String stateFileStamp() const
    {
        struct stat st
        {
        };
        if (::stat (stateFile().getFullPathName().toRawUTF8(), &st) != 0)
            return "<none>";
        return juce::String ((juce::int64) st.st_ino) + "/" + juce::String ((juce::int64) st.st_mtim.tv_sec) + "."
               + juce::String ((juce::int64) st.st_mtim.tv_nsec);
    }

    juce::File bounced() const { return root.getChildFile ("Bounced"); }
    juce::File uploaded() const { return root.getChildFile ("Uploaded"); }

    // One second: the clock moves on, the watcher ticks, its upload (if one
    // started) runs to its end.
    void tick (int seconds = 1)
    {
        for (int i = 0; i < seconds; ++i)
        {
            clockMs += 1000;
            watcher->tick();
            pumpUntil ([this]
                       { return client->getState() == ClientState::Idle && ! watcher->isBusy(); },
                       15000);
            pumpFor (2);
        }
    }

    int posts() { return service->requestsTo ("POST", "/api/upload").size(); }

    // The record field of a file as the state file on disk holds it.
    juce::String record (const juce::File& file, const char* field) const
    {
        BounceFileInfo info;
        if (! BounceFiles::look (file, info))
            return "<gone>";
        return stateValue (info.key() + "." + field);
    }

    juce::String stateValue (const juce::String& key) const
    {
        SettingsFile reader (settingsFolder, "TessaneBounce.settings", 1 << 26);
        reader.reload();
        return reader.getValue (key);
    }

    // Writes a record for file as an earlier run of the watcher would have left
    // it; fields may replace its "dev" and "birth" too.
    void writeRecord (const juce::File& file, std::map<juce::String, juce::String> fields) const
    {
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        SettingsFile state (settingsFolder, "TessaneBounce.settings", 1 << 26);
        state.write ([&] (SettingsFile::Values& v)
                     {
                         v[info.key() + ".dev"] = juce::String (info.device);
                         v[info.key() + ".birth"] = info.birthText();
                         for (const auto& [field, value] : fields)
                             v[info.key() + "." + field] = value; });
    }

    juce::StringArray namesIn (const juce::File& folder) const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // Watches root, bounces a 6000-byte "song.wav" and lets the watcher's
    // first attempt at it run.
    juce::File bounceSongAndFirstAttempt()
    {
        watcher->setFolder (root);
        const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
        rescan();
        tick (4);
        return file;
    }

    juce::File root;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<ListenLaterClient> client;
    std::unique_ptr<BounceWatcher> watcher;
    std::function<void()> rescan;
    juce::String watchedFolder;
    int rescans = 0;
    juce::int64 clockMs = 1000000;
    juce::int64 wallAheadMs = 0;
    std::vector<Notice> notices;
};
} // namespace kestrelix::test
