// Which file a record belongs to, on file systems with and without creation
// times: a file that comes back after its upload stays done; a new file that
// got a deleted file's inode number, or a file written to after its record,
// is a file of its own and goes out.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
namespace
{
    enum class Then
    {
        MovedBack,          // the archived file is moved back into "Bounced"
        WrittenAfterDone,   // moved back, then its modification time moves on
        OldRecordMovedBack, // moved back, its record as older versions wrote it
        InodeReused         // deleted; a new bounce gets its inode number
    };

    struct BirthTimeIgnored
    {
        explicit BirthTimeIgnored (bool ignored) { BounceFiles::setBirthTimeIgnored (ignored); }
        ~BirthTimeIgnored() { BounceFiles::setBirthTimeIgnored (false); }
    };
} // namespace

class BounceIdentityTest : public BounceTest
{
protected:
    // Gives the new file's key the record that the watcher wrote for the old
    // file, as a file system that reuses the inode number would.
    void inheritRecord (const BounceFileInfo& old, const BounceFileInfo& fresh)
    {
        if (old.inode == fresh.inode)
            return;
        SettingsFile state (settingsFolder, "TessaneBounce.settings", 1 << 26);
        ASSERT_TRUE (state.write ([&] (SettingsFile::Values& v)
                                  {
                                      const auto prefix = old.key() + ".";
                                      SettingsFile::Values moved;
                                      for (auto it = v.lower_bound (prefix); it != v.end() && it->first.startsWith (prefix); ++it)
                                          moved[fresh.key() + "." + it->first.substring (prefix.length())] = it->second;
                                      for (const auto& [k, value] : moved)
                                          v[k] = value; }));
    }

    void forgetModificationTimes (const BounceFileInfo& info)
    {
        SettingsFile state (settingsFolder, "TessaneBounce.settings", 1 << 26);
        ASSERT_TRUE (state.write ([&] (SettingsFile::Values& v)
                                  {
                                      const auto prefix = info.key() + ".";
                                      for (auto it = v.lower_bound (prefix); it != v.end() && it->first.startsWith (prefix);)
                                      {
                                          const auto field = it->first.substring (prefix.length());
                                          it = field == "dev" || field == "birth" || field == "state" || field == "name"
                                                       || field == "link" || field == "token"
                                                   ? std::next (it)
                                                   : v.erase (it);
                                      } }));
    }
};

TEST_F (BounceIdentityTest, WithAndWithoutCreationTimes)
{
    struct Case
    {
        const char* what;
        bool birthTime;
        Then then;
        int postsAfter;
    };
    const Case cases[] = {
        { "creation time: moved back", true, Then::MovedBack, 0 },
        { "creation time: written to after done", true, Then::WrittenAfterDone, 0 },
        { "creation time: inode reused", true, Then::InodeReused, 1 },
        { "none: moved back", false, Then::MovedBack, 0 },
        { "none: written to after done", false, Then::WrittenAfterDone, 1 },
        { "none: record of an older version, moved back", false, Then::OldRecordMovedBack, 0 },
        { "none: inode reused after delete", false, Then::InodeReused, 1 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const BirthTimeIgnored noBirth (! c.birthTime);
        ASSERT_TRUE (service->control ("reset"));
        notices.clear();
        root = service->folder().getChildFile ("bounce-identity-" + juce::String (++n));
        root.deleteRecursively();
        root.createDirectory();
        makeWatcher();
        watcher->setFolder (root);

        writeBytes (bounced().getChildFile ("take.wav"), 4000, n);
        rescan();
        tick (5);
        ASSERT_EQ (posts(), 1);
        const auto archived = uploaded().getChildFile ("take.wav");
        BounceFileInfo old;
        ASSERT_TRUE (BounceFiles::look (archived, old));
        ASSERT_EQ (old.hasBirth, c.birthTime);
        const auto back = bounced().getChildFile ("take.wav");

        switch (c.then)
        {
            case Then::MovedBack:
                ASSERT_TRUE (archived.moveFileTo (back));
                break;
            case Then::WrittenAfterDone:
                ASSERT_TRUE (archived.moveFileTo (back));
                ASSERT_TRUE (back.setLastModificationTime (back.getLastModificationTime() + juce::RelativeTime::seconds (10)));
                break;
            case Then::OldRecordMovedBack:
                forgetModificationTimes (old);
                ASSERT_TRUE (archived.moveFileTo (back));
                break;
            case Then::InodeReused:
            {
                ASSERT_TRUE (archived.deleteFile());
                const auto fresh = writeBytes (bounced().getChildFile ("new take.wav"), 4000, 100 + n);
                BounceFileInfo freshInfo;
                ASSERT_TRUE (BounceFiles::look (fresh, freshInfo));
                inheritRecord (old, freshInfo);
                // The helper started again since: it reads the records anew.
                makeWatcher();
                watcher->setFolder (root);
                break;
            }
        }

        rescan();
        tick (6);
        EXPECT_EQ (posts() - 1, c.postsAfter);
        if (c.postsAfter == 1)
        {
            EXPECT_EQ (notices.size(), 2u);
            EXPECT_EQ (namesIn (bounced()).size(), 0);
        }
        else
        {
            EXPECT_EQ (notices.size(), 1u);
            EXPECT_TRUE (back.existsAsFile());
        }
    }
}
} // namespace kestrelix::test
