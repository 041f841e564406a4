// A bounce from landing in "Bounced" to its place in "Uploaded": settling,
// the file types, the archive names and the records.
#include "BounceTestSupport.h"

#include <unistd.h>

namespace kestrelix::test
{
TEST_F (BounceTest, AGrowingFileIsUploadedOnceAfterItSettles)
{
    watcher->setFolder (root);
    ASSERT_TRUE (watcher->isWatching());
    EXPECT_EQ (watchedFolder, bounced().getFullPathName());
    EXPECT_EQ (settings->getValue ("bounceFolder"), root.getFullPathName());

    const auto file = bounced().getChildFile ("mix.wav");
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    rescan();
    // Grows every second: never ready.
    for (int i = 0; i < 6; ++i)
    {
        std::vector<char> chunk (40000, (char) i);
        out.write (chunk.data(), chunk.size());
        out.flush();
        tick();
        EXPECT_EQ (posts(), 0) << "tick " << i;
    }
    // The last of those ticks saw the final size; three more must agree.
    const auto sha = sha256Of (file);
    for (int i = 0; i < 2; ++i)
    {
        tick();
        EXPECT_EQ (posts(), 0) << "stable tick " << i;
    }
    tick();
    ASSERT_EQ (posts(), 1);

    const auto upload = service->requestsTo ("POST", "/api/upload").getReference (0);
    EXPECT_EQ (upload["parts"][0]["value"].toString(), "mix");
    EXPECT_EQ (upload["parts"][1]["value"].toString(), "7");
    EXPECT_EQ (upload["parts"][6]["sha256"].toString(), sha);
    EXPECT_EQ (upload["parts"][6]["filename"].toString(), "mix.wav");

    EXPECT_FALSE (file.exists());
    const auto archived = uploaded().getChildFile ("mix.wav");
    ASSERT_TRUE (archived.existsAsFile());
    EXPECT_EQ (sha256Of (archived), sha);
    EXPECT_EQ (record (archived, "state"), "done");
    EXPECT_EQ (record (archived, "link"), "https://" + service->host() + "/l/abcd1234");
    EXPECT_EQ (record (archived, "token"), "abcd1234");
    EXPECT_EQ (stateValue ("sentCount"), "1");
    EXPECT_EQ (watcher->getSentCount(), 1);

    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].title, "mix");
    EXPECT_EQ (notices[0].link, "https://" + service->host() + "/l/abcd1234");
    EXPECT_EQ (notices[0].token, "abcd1234");
    EXPECT_EQ (notices[0].lossy, "");
    // The link went out through the notification, not through the client's result.
    EXPECT_EQ (client->getLastLink(), "");

    // The state file holds links and tokens: the owner's alone.
    struct stat st
    {
    };
    ASSERT_EQ (::stat (settingsFolder.getChildFile ("TessaneBounce.settings").getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    // Nothing more, however long it runs.
    rescan();
    tick (5);
    EXPECT_EQ (posts(), 1);
    EXPECT_EQ (notices.size(), 1u);
}

TEST_F (BounceTest, TypeTable)
{
    watcher->setFolder (root);
    struct Case
    {
        const char* name;
        bool uploads;
        const char* lossy;
    };
    const Case cases[] = {
        { "a.wav", true, "" },
        { "b.WAV", true, "" },
        { "c.aif", true, "" },
        { "d.aiff", true, "" },
        { "e.flac", true, "" },
        { "f.mp3", true, "mp3" },
        { "g.m4a", true, "aac" },
        { "h.AAC", true, "aac" },
        { "i.txt", false, "" },
        { ".hidden.wav", false, "" },
        { "noext", false, "" },
    };
    for (const auto& c : cases)
        writeBytes (bounced().getChildFile (c.name), 3000);

    // Things named like audio that are not audio files.
    ASSERT_TRUE (bounced().getChildFile ("zero.wav").create());
    ASSERT_TRUE (bounced().getChildFile ("folder.wav").createDirectory());
    writeBytes (bounced().getChildFile ("folder.wav").getChildFile ("inner.wav"), 3000);
    ASSERT_EQ (::mkfifo (bounced().getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto outside = writeBytes (root.getChildFile ("outside.wav"), 3000);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          bounced().getChildFile ("link.wav").getFullPathName().toRawUTF8()),
               0);
    // A name that is not UTF-8.
    const auto badName = bounced().getFullPathName().toStdString() + "/bad\xff.wav";
    {
        juce::FileOutputStream (juce::File (bounced().getChildFile ("tmp"))).writeText ("x", false, false, nullptr);
    }
    ASSERT_EQ (::rename (bounced().getChildFile ("tmp").getFullPathName().toRawUTF8(), badName.c_str()), 0);

    rescan();
    tick (20);

    juce::StringArray sent;
    for (const auto& upload : service->requestsTo ("POST", "/api/upload"))
        sent.add (upload["parts"][6]["filename"].toString());
    sent.sort (false);

    juce::StringArray expected;
    for (const auto& c : cases)
        if (c.uploads)
            expected.add (c.name);
    expected.sort (false);
    EXPECT_EQ (sent.joinIntoString (","), expected.joinIntoString (","));

    EXPECT_EQ (namesIn (uploaded()).joinIntoString (","), expected.joinIntoString (","));
    ASSERT_EQ (notices.size(), (size_t) expected.size());
    for (const auto& n : notices)
    {
        for (const auto& c : cases)
        {
            if (juce::File::createFileWithoutCheckingPath (c.name).getFileNameWithoutExtension() == n.title)
            {
                EXPECT_EQ (n.lossy, c.lossy) << c.name;
            }
        }
    }

    // Everything else stayed where it was.
    EXPECT_TRUE (bounced().getChildFile ("i.txt").existsAsFile());
    EXPECT_TRUE (bounced().getChildFile (".hidden.wav").existsAsFile());
    EXPECT_TRUE (bounced().getChildFile ("zero.wav").existsAsFile());
    EXPECT_TRUE (bounced().getChildFile ("folder.wav").getChildFile ("inner.wav").existsAsFile());
    EXPECT_EQ (::access (badName.c_str(), F_OK), 0);
    EXPECT_TRUE (outside.existsAsFile());
}

// Archive names never replace a file, whatever the names hold, and a deleted
// "Uploaded" comes back.
TEST_F (BounceTest, ArchiveNamesTable)
{
    watcher->setFolder (root);
    const auto odd = juce::String::fromUTF8 ("it's \"my\" $(touch pwned) `x` \xc3\xa9t\xc3\xa9 mix.wav");
    writeBytes (uploaded().getChildFile ("mix.wav"), 10, 1);
    writeBytes (uploaded().getChildFile ("mix (2).wav"), 10, 2);
    writeBytes (uploaded().getChildFile (odd), 10, 3);
    const auto before = sha256Of (uploaded().getChildFile ("mix.wav"));

    writeBytes (bounced().getChildFile ("mix.wav"), 5000, 4);
    writeBytes (bounced().getChildFile (odd), 5000, 5);
    rescan();
    tick (8);
    EXPECT_EQ (posts(), 2);

    EXPECT_EQ (sha256Of (uploaded().getChildFile ("mix.wav")), before);
    EXPECT_EQ (uploaded().getChildFile ("mix (3).wav").getSize(), 5000);
    EXPECT_EQ (uploaded().getChildFile ("mix (2).wav").getSize(), 10);
    EXPECT_EQ (uploaded().getChildFile (odd).getSize(), 10);
    const auto oddSecond = juce::String::fromUTF8 ("it's \"my\" $(touch pwned) `x` \xc3\xa9t\xc3\xa9 mix (2).wav");
    EXPECT_EQ (uploaded().getChildFile (oddSecond).getSize(), 5000);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (root.getChildFile ("pwned").exists());

    // "Uploaded" deleted by the user: made again.
    ASSERT_TRUE (uploaded().deleteRecursively());
    writeBytes (bounced().getChildFile ("later.wav"), 5000, 6);
    rescan();
    tick (5);
    EXPECT_TRUE (uploaded().getChildFile ("later.wav").existsAsFile());
    EXPECT_EQ (stateValue ("sentCount"), "3");
}

// A file that comes back into "Bounced" after its upload stays put; a new
// file that got a reused inode number is not taken for it.
TEST_F (BounceTest, RecordsBelongToOneFile)
{
    watcher->setFolder (root);
    writeBytes (bounced().getChildFile ("take.wav"), 4000);
    rescan();
    tick (5);
    ASSERT_EQ (posts(), 1);
    const auto archived = uploaded().getChildFile ("take.wav");
    ASSERT_TRUE (archived.moveFileTo (bounced().getChildFile ("take.wav")));
    rescan();
    tick (6);
    EXPECT_EQ (posts(), 1);
    EXPECT_TRUE (bounced().getChildFile ("take.wav").existsAsFile());

    // A "done" record under the inode of a new file, left by another file.
    const auto fresh = writeBytes (bounced().getChildFile ("fresh.wav"), 4000, 9);
    BounceFileInfo info;
    ASSERT_TRUE (BounceFiles::look (fresh, info));
    writeRecord (fresh, { { "state", "done" }, { "birth", juce::String (info.birthNs - 1) }, { "link", "https://stale.example/l/old" } });
    rescan();
    tick (5);
    EXPECT_EQ (posts(), 2);
    EXPECT_TRUE (uploaded().getChildFile ("fresh.wav").existsAsFile());
    EXPECT_EQ (record (uploaded().getChildFile ("fresh.wav"), "link"), "https://" + service->host() + "/l/abcd1234");
    ASSERT_EQ (notices.size(), 2u);
    EXPECT_EQ (notices[1].link, "https://" + service->host() + "/l/abcd1234");
}

// A file whose result was stored before the helper stopped is archived at the
// next start, without a notification and without a request.
TEST_F (BounceTest, AStoredResultIsArchivedAtTheNextStart)
{
    ASSERT_TRUE (BounceWatcher::ensureStructure (root));
    const auto file = writeBytes (bounced().getChildFile ("late.wav"), 4000);
    writeRecord (file, { { "state", "uploaded" }, { "link", "https://" + service->host() + "/l/late" } });
    SettingsFile (settingsFolder, "TessaneBounce.settings", 1 << 26).write ([] (SettingsFile::Values& v)
                                                                            { v["sentCount"] = "4"; });
    settings->write ([this] (SettingsFile::Values& v)
                     { v["bounceFolder"] = root.getFullPathName(); });

    // Even when the folder cannot be watched.
    makeWatcher (false);
    watcher->restoreFromSettings();
    EXPECT_FALSE (watcher->isWatching());
    EXPECT_TRUE (uploaded().getChildFile ("late.wav").existsAsFile());
    EXPECT_EQ (stateValue ("sentCount"), "5");
    EXPECT_TRUE (notices.empty());

    // Not watching: nothing else is queued or sent.
    writeBytes (bounced().getChildFile ("other.wav"), 4000);
    watcher->scan();
    tick (6);
    EXPECT_EQ (posts(), 0);
    EXPECT_TRUE (watcher->getQueue().empty());
}
} // namespace kestrelix::test
