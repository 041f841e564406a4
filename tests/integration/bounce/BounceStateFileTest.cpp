// The watcher's state file: one it cannot read is never replaced, one it
// cannot write costs no link, and it stays bounded however many files pass.
#include "BounceTestSupport.h"

#include <set>

namespace kestrelix::test
{
namespace
{
    // The distinct file keys ("f" and digits) that hold records.
    std::set<juce::String> recordKeys (const SettingsFile& state, const juce::StringArray& names)
    {
        std::set<juce::String> keys;
        for (const auto& name : names)
            if (name.startsWith ("f") && name.containsChar ('.') && state.getValue (name).isNotEmpty())
                keys.insert (name.upToFirstOccurrenceOf (".", false, false));
        return keys;
    }

    juce::StringArray namesInStateFile (const juce::File& file)
    {
        juce::StringArray names;
        if (auto xml = juce::parseXML (file))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                names.add (value->getStringAttribute ("name"));
        return names;
    }
} // namespace

// Unreadable or unwritable, the state file is left as it is, the upload is
// archived, its notification carries the service's link, and the file goes out once.
TEST_F (BounceTest, AStateFileThatFailsKeepsItsRecordsAndTheLink)
{
    int n = 0;
    for (const auto& c : stateFileFaults)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (service->control ("reset"));
        notices.clear();
        useFreshSettings ("settings-statefile-" + juce::String (++n));
        root = service->folder().getChildFile ("bounce-statefile-" + juce::String (n));
        root.deleteRecursively();
        root.createDirectory();

        breakStateFile (c.fault);
        const auto sha = c.fault == StateFileFault::OverTheReadLimit ? sha256Of (stateFile()) : juce::String();
        const auto stamp = stateFileStamp();

        makeWatcher();
        watcher->setFolder (root);
        writeBytes (bounced().getChildFile ("song.wav"), 6000);
        rescan();
        tick (5);
        ASSERT_EQ (posts(), 1);
        EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, "https://" + service->host() + "/l/abcd1234");
        EXPECT_EQ (notices[0].token, "abcd1234");

        // Nothing goes out twice, and the file is as it was.
        rescan();
        tick (6);
        EXPECT_EQ (posts(), 1);
        EXPECT_EQ (stateFileStamp(), stamp);
        if (c.fault == StateFileFault::OverTheReadLimit)
            EXPECT_EQ (sha256Of (stateFile()), sha);
        else
            EXPECT_TRUE (stateFile().isDirectory());
    }
}

// Past the cap, the oldest records of files no longer in "Bounced" go; the
// records of files still there, the newest ones and the sent count stay.
TEST_F (BounceTest, TheStateFileStaysBounded)
{
    ASSERT_TRUE (BounceWatcher::ensureStructure (root));
    // Never settles (empty), so it stays in "Bounced" with its old record.
    const auto waiting = bounced().getChildFile ("waiting.wav");
    ASSERT_TRUE (waiting.create());
    writeRecord (waiting, { { "state", "retry" }, { "name", "waiting.wav" } });
    BounceFileInfo waitingInfo;
    ASSERT_TRUE (BounceFiles::look (waiting, waitingInfo));

    constexpr int older = BounceWatcher::maxRecords + 200;
    {
        SettingsFile state (settingsFolder, "TessaneBounce.settings", 1 << 26);
        ASSERT_TRUE (state.write ([] (SettingsFile::Values& v)
                                  {
                                      v["sentCount"] = juce::String (older);
                                      for (int i = 0; i < older; ++i)
                                      {
                                          const auto key = "f" + juce::String (500000000 + i);
                                          v[key + ".dev"] = "1";
                                          v[key + ".birth"] = "-";
                                          v[key + ".state"] = "done";
                                          v[key + ".name"] = "take " + juce::String (i) + ".wav";
                                          v[key + ".link"] = "https://example.org/l/" + juce::String (i);
                                          // Written one minute apart, the oldest first.
                                          v[key + ".at"] = juce::String (1600000000000LL + (juce::int64) i * 60000);
                                      } }));
    }

    makeWatcher();
    watcher->setFolder (root);
    writeBytes (bounced().getChildFile ("new.wav"), 6000);
    rescan();
    tick (5);
    ASSERT_EQ (posts(), 1);
    ASSERT_EQ (notices.size(), 1u);

    SettingsFile state (settingsFolder, "TessaneBounce.settings", 1 << 26);
    ASSERT_TRUE (state.reload());
    const auto keys = recordKeys (state, namesInStateFile (stateFile()));
    EXPECT_LE ((int) keys.size(), BounceWatcher::maxRecords);
    EXPECT_GT ((int) keys.size(), BounceWatcher::maxRecords / 2) << "only the oldest go";
    EXPECT_EQ (state.getValue ("sentCount"), juce::String (older + 1));
    EXPECT_EQ (state.getValue (waitingInfo.key() + ".state"), "retry") << "its file is still in Bounced";
    EXPECT_EQ (record (uploaded().getChildFile ("new.wav"), "state"), "done");
    const auto newest = "f" + juce::String (500000000 + older - 1);
    EXPECT_EQ (state.getValue (newest + ".state"), "done");
    EXPECT_EQ (state.getValue ("f500000000.state"), "") << "the oldest went";
}
} // namespace kestrelix::test
