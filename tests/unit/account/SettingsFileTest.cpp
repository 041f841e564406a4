/*
 * Checks a settings store that keeps string values in an XML file that only its owner can read or
 * write. The folder gets mode 0700 and the file 0600, and the default folder follows
 * XDG_CONFIG_HOME. Each write re-reads the file, applies an edit callback and saves, so several
 * objects on one folder see each other's additions and removals. Reloads of malformed or oversized
 * files fail and leave the cached values untouched. With the keep policy a write refuses such a
 * file, while the default policy replaces it with what the cache holds.
 */
#include "common/account/SettingsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

using kestrelix::SettingsFile;

namespace
{
// Gives each test a fresh directory. createTempFile only picks an unused name, the constructor
// turns it into a directory, and the destructor removes it with everything inside, so no two tests
// share files.
struct TempFolder
{
    juce::File root = juce::File::createTempFile ("account-settings");
    TempFolder() { root.createDirectory(); }
    ~TempFolder() { root.deleteRecursively(); }
};

// Returns only the permission bits of a path, such as 0600, dropping the file-type bits that stat
// also stores in st_mode. st starts zeroed, so a failed stat yields 0.
int modeOf (const juce::File& f)
{
    struct stat st
    {
    };
    ::stat (f.getFullPathName().toRawUTF8(), &st);
    return (int) (st.st_mode & 0777);
}
} // namespace

TEST (SettingsFile, FolderAndFileArePrivate)
{
    TempFolder temp;
    // Neither level of this nested folder exists yet, so the write must create both.
    SettingsFile settings (temp.root.getChildFile ("cfg/QuillonAudio"));
    ASSERT_TRUE (settings.write ([] (SettingsFile::Values& v)
                                 { v["listenLaterToken"] = "secret"; }));

    // Only the innermost created folder is checked for 0700. The file's 0600 keeps the stored
    // token readable by its owner alone.
    EXPECT_EQ (modeOf (temp.root.getChildFile ("cfg/QuillonAudio")), 0700);
    EXPECT_EQ (modeOf (settings.getFile()), 0600);

    // The layout on disk is checked directly: a PROPERTIES root with a VALUE element per key,
    // holding the key in name and the text in val.
    const auto xml = juce::parseXML (settings.getFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    auto* value = xml->getChildByName ("VALUE");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("name"), "listenLaterToken");
    EXPECT_EQ (value->getStringAttribute ("val"), "secret");
}

TEST (SettingsFile, DefaultFolderFollowsXdgConfigHome)
{
    // The variable is saved and put back at the end so later tests in this process see the
    // environment they started with. The copy into a std::string is kept because getenv's pointer
    // may not outlive setenv.
    const char* saved = std::getenv ("XDG_CONFIG_HOME");
    const std::string restore = saved != nullptr ? saved : "";

    ::setenv ("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    // An absolute XDG_CONFIG_HOME is used as given, and a suffix argument is joined to the folder
    // name with a hyphen.
    EXPECT_EQ (SettingsFile::defaultFolder().getFullPathName(), "/tmp/xdg-test/QuillonAudio");
    EXPECT_EQ (SettingsFile::defaultFolder ("ci").getFullPathName(), "/tmp/xdg-test/QuillonAudio-ci");

    ::setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    // A relative value is ignored, and the folder falls back to .config under the home directory.
    EXPECT_EQ (SettingsFile::defaultFolder(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/QuillonAudio"));

    if (saved != nullptr)
        ::setenv ("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");
}

TEST (SettingsFile, ARemovalInOneProgramSticksInTheOther)
{
    TempFolder temp;
    // Two objects on one folder stand for two programs sharing the file, each with its own cached
    // copy of the values.
    SettingsFile sender (temp.root), helper (temp.root);

    ASSERT_TRUE (sender.write ([] (SettingsFile::Values& v)
                               { v["listenLaterToken"] = "t1"; }));
    // reload pulls the other object's write into this object's cache.
    ASSERT_TRUE (helper.reload());
    EXPECT_EQ (helper.getValue ("listenLaterToken"), "t1");

    ASSERT_TRUE (sender.write ([] (SettingsFile::Values& v)
                               { v.erase ("listenLaterToken"); }));

    // The helper still remembers t1, but its next write re-reads first.
    EXPECT_EQ (helper.getValue ("listenLaterToken"), "t1");
    // This write starts by reading the file, so sender's removal replaces helper's stale t1 before
    // helperKey is added. Saving the stale cache instead would have brought the token back.
    ASSERT_TRUE (helper.write ([] (SettingsFile::Values& v)
                               { v["helperKey"] = "x"; }));
    EXPECT_EQ (helper.getValue ("listenLaterToken"), "");

    // sender sees both its own removal and helper's addition, so neither program's change was
    // lost.
    ASSERT_TRUE (sender.reload());
    EXPECT_EQ (sender.getValue ("listenLaterToken"), "");
    EXPECT_EQ (sender.getValue ("helperKey"), "x");
}

TEST (SettingsFile, ConcurrentWritersLoseNothing)
{
    TempFolder temp;
    // 6 writers times 25 writes give 150 distinct keys, and every one must survive.
    constexpr int writers = 6, writesEach = 25;
    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&temp, w]
                              {
                                  SettingsFile own (temp.root); // its own descriptor, like another program
                                  // The result of each write is not checked here; the final check
                                  // of all 150 keys is what shows that no write was lost while
                                  // others ran at the same time.
                                  for (int i = 0; i < writesEach; ++i)
                                      own.write ([w, i] (SettingsFile::Values& v)
                                                 { v["k" + juce::String (w) + "-" + juce::String (i)] = "v"; }); });
    for (auto& t : threads)
        t.join();

    // A fresh object holds only what is on disk, so the check does not depend on any writer's
    // cache.
    SettingsFile check (temp.root);
    ASSERT_TRUE (check.reload());
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < writesEach; ++i)
            EXPECT_EQ (check.getValue ("k" + juce::String (w) + "-" + juce::String (i)), "v");
}

TEST (SettingsFile, UnreadableFilesKeepWhatWeKnow)
{
    TempFolder temp;
    SettingsFile settings (temp.root);
    ASSERT_TRUE (settings.write ([] (SettingsFile::Values& v)
                                 { v["listenLaterToken"] = "t1"; }));

    // Each text must make reload fail: plain text, XML under another root, very deep nesting, and
    // a file pushed past maxFileBytes by one long value.
    const juce::String bad[] = {
        "not xml at all",
        "<OTHER><VALUE name='listenLaterToken' val='evil'/></OTHER>",
        "<PROPERTIES>" + juce::String::repeatedString ("<a>", 100000) + "</PROPERTIES>",
        "<PROPERTIES><VALUE name='x' val='" + juce::String::repeatedString ("y", (int) SettingsFile::maxFileBytes) + "'/></PROPERTIES>",
    };

    for (const auto& text : bad)
    {
        ASSERT_TRUE (settings.getFile().replaceWithText (text));
        // A failed reload leaves the cache as it was, so the earlier t1 survives and the value
        // under the wrong root is never taken in.
        EXPECT_FALSE (settings.reload());
        EXPECT_EQ (settings.getValue ("listenLaterToken"), "t1");
    }

    // A missing file holds no keys.
    ASSERT_TRUE (settings.getFile().deleteFile());
    // A missing file is not an error: reload succeeds and empties the cache.
    EXPECT_TRUE (settings.reload());
    EXPECT_EQ (settings.getValue ("listenLaterToken"), "");
}

// A file whose every record matters is never written over while it cannot be
// read; the shared settings still replace such a file with what they know.
TEST (SettingsFile, AKeptFileIsNeverReplacedUnread)
{
    TempFolder temp;
    const juce::int64 limit = 4096;
    // kept gets its own file name, a 4096-byte limit and the keep policy. replaced passes no
    // policy, so it uses the default, which replaces unreadable files.
    SettingsFile kept (temp.root, "Records.settings", limit, SettingsFile::Unreadable::keep);
    SettingsFile replaced (temp.root, "Other.settings", limit);
    for (auto* settings : { &kept, &replaced })
        ASSERT_TRUE (settings->write ([] (SettingsFile::Values& v)
                                      { v["a"] = "1"; }));

    // The first text is over the 4096-byte limit because its value alone is 4096 bytes. The other
    // two are not properties XML at all.
    const juce::String bad[] = {
        "<PROPERTIES><VALUE name='a' val='" + juce::String::repeatedString ("y", (int) limit) + "'/></PROPERTIES>",
        "not xml at all",
        "<OTHER><VALUE name='a' val='2'/></OTHER>",
    };
    for (const auto& text : bad)
    {
        SCOPED_TRACE (text.substring (0, 30));
        ASSERT_TRUE (kept.getFile().replaceWithText (text));
        // Under keep, the write fails, the file keeps its exact bytes, and the edit does not reach
        // the cache either.
        EXPECT_FALSE (kept.write ([] (SettingsFile::Values& v)
                                  { v["b"] = "2"; }));
        EXPECT_EQ (kept.getFile().loadFileAsString(), text);
        EXPECT_EQ (kept.getValue ("b"), "");

        ASSERT_TRUE (replaced.getFile().replaceWithText (text));
        // Under the default policy the write succeeds and saves the cached a=1 plus the new b,
        // dropping the unreadable content.
        EXPECT_TRUE (replaced.write ([] (SettingsFile::Values& v)
                                     { v["b"] = "2"; }));
        EXPECT_EQ (replaced.getValue ("a"), "1");
        EXPECT_EQ (replaced.getValue ("b"), "2");
    }

    // Gone: writes start afresh.
    ASSERT_TRUE (kept.getFile().deleteFile());
    EXPECT_TRUE (kept.write ([] (SettingsFile::Values& v)
                             { v["b"] = "2"; }));
    EXPECT_EQ (kept.getValue ("b"), "2");
}
