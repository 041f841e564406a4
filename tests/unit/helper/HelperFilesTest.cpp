// The helper's own file rules: the settings namespace, the trace's line
// format, and replacing environment-given paths without trusting them.
#include "helper/SafeFiles.h"
#include "helper/SettingsNamespace.h"
#include "helper/Trace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using kestrelix::SafeFiles;
using kestrelix::SettingsNamespace;

namespace
{
// Accepted names use letters, digits, "-", "_" and ".", but may not start with a dot. Path parts,
// spaces, control characters, shell syntax, non-ASCII letters and a 65-character name are all
// refused.
TEST (SettingsNamespace, OnlyPlainNamesBecomeFolderSuffixes)
{
    for (const char* good : { "a", "test-1", "ci_run.2", "A.b-C_d" })
        EXPECT_TRUE (SettingsNamespace::isValid (good)) << good;

    for (const char* bad : { "", ".", "..", ".hidden", "../x", "a/b", "a b", "a\nb", "x$(id)", "é" })
        EXPECT_FALSE (SettingsNamespace::isValid (juce::String::fromUTF8 (bad))) << bad;

    EXPECT_FALSE (SettingsNamespace::isValid (juce::String::repeatedString ("a", 65)));
}

TEST (SettingsNamespace, RefusalSaysWhy)
{
    ::setenv ("KESTRELIX_SETTINGS_NS", "../../etc", 1);
    // read() reports in set whether the variable exists at all, apart from whether its value
    // passed. The refusal message quotes both the variable's name and its value.
    bool set = false;
    juce::String value, error;
    EXPECT_FALSE (SettingsNamespace::read (set, value, error));
    EXPECT_TRUE (set);
    EXPECT_TRUE (error.contains ("KESTRELIX_SETTINGS_NS")) << error;
    EXPECT_TRUE (error.contains ("../../etc")) << error;

    ::setenv ("KESTRELIX_SETTINGS_NS", "ci", 1);
    EXPECT_TRUE (SettingsNamespace::read (set, value, error));
    EXPECT_EQ (value, "ci");
    ::unsetenv ("KESTRELIX_SETTINGS_NS");
    // An absent variable is not an error: read() succeeds with set false. Unsetting it here also
    // keeps the process-wide environment clean for later tests.
    EXPECT_TRUE (SettingsNamespace::read (set, value, error));
    EXPECT_FALSE (set);
}

TEST (TraceLine, TimeColumnTagAndLineEnds)
{
    // The time fills an 8-wide column with one decimal, so 12.46 gives "    12.5". Then come two
    // spaces and the tag padded to 8: "MSG" when the flag is true, "bg" otherwise.
    EXPECT_EQ (kxtrace::formatLine (0.04, true, "initialise"), "     0.0  MSG     initialise\r\n");
    EXPECT_EQ (kxtrace::formatLine (12.46, false, "x"), "    12.5  bg      x\r\n");
    // A time wider than its column widens the line instead of being cut.
    EXPECT_EQ (kxtrace::formatLine (123456789.0, true, "y"), "123456789.0  MSG     y\r\n") << "never cut";
    // Each line break inside the text becomes CR LF, and the line itself also ends with CR LF.
    EXPECT_EQ (kxtrace::formatLine (1.0, true, "a\nb"), "     1.0  MSG     a\r\nb\r\n");
}

class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Naming the folder by process id through getNonexistentChildFile keeps concurrent test
        // processes from sharing a folder.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kx-files-" + juce::String (::getpid()), "", false);
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::File dir;
};

using SafeFilesTest = TempFolder;

TEST_F (SafeFilesTest, OnlyRegularFilesAreRemoved)
{
    // A folder with a file-like name checks that removal refuses anything but a regular file.
    const auto emptyFolder = dir.getChildFile ("snap.png");
    ASSERT_TRUE (emptyFolder.createDirectory());
    EXPECT_FALSE (SafeFiles::removeRegularFile (emptyFolder));
    EXPECT_TRUE (emptyFolder.isDirectory()) << "JUCE's deleteFile would have removed it";

    const auto target = dir.getChildFile ("precious.txt");
    ASSERT_TRUE (target.replaceWithText ("keep"));
    const auto link = dir.getChildFile ("trace.txt");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // A symlink to a regular file is neither removed nor written through, so the target keeps its
    // text.
    EXPECT_FALSE (SafeFiles::removeRegularFile (link));
    EXPECT_FALSE (SafeFiles::createPrivate (link, "x", 1)) << "never written through a link";
    EXPECT_EQ (target.loadFileAsString(), "keep");

    const auto plain = dir.getChildFile ("old.txt");
    ASSERT_TRUE (plain.replaceWithText ("old"));
    EXPECT_TRUE (SafeFiles::removeRegularFile (plain));
    EXPECT_FALSE (plain.exists());
    // Removing a missing file counts as success, so callers can clear old files without checking
    // first.
    EXPECT_TRUE (SafeFiles::removeRegularFile (plain)) << "nothing there is fine";
}

TEST_F (SafeFilesTest, CreatedFilesArePrivate)
{
    const auto file = dir.getChildFile ("t.txt");
    ASSERT_TRUE (SafeFiles::createPrivate (file, "abc", 3));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_FALSE (SafeFiles::createPrivate (file, "abc", 3)) << "never over an existing entry";
}

using TraceFile = TempFolder;

TEST_F (TraceFile, LinesFromManyThreadsNeverTear)
{
    const auto path = dir.getChildFile ("trace.txt");
    // Stale text is written first. The count of the header plus 200 lines below shows that open()
    // leaves none of it.
    ASSERT_TRUE (path.replaceWithText ("stale content\n"));
    kxtrace::open (path);
    ASSERT_TRUE (kxtrace::on);

    // Each line carries 3000 characters plus its prefix, so any write from one of the four threads
    // landing inside another's line would show as a wrong length or ending.
    const juce::String payload = juce::String::repeatedString ("x", 3000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
                              {
            for (int i = 0; i < 50; ++i)
                kxtrace::log ("t" + juce::String (t) + " " + payload); });
    for (auto& thread : threads)
        thread.join();

    juce::StringArray lines;
    // Splitting on LF leaves the CR of each CR LF at the end of every line.
    lines.addTokens (path.loadFileAsString(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 1 + 200);
    EXPECT_EQ (lines[0], "ms      thread   event\r");
    for (int i = 1; i < lines.size(); ++i)
    {
        EXPECT_TRUE (lines[i].endsWith (payload + "\r")) << "line " << i;
        // Each line is the fixed columns (8 + 2 + 4 + 4), then "t<n> " (3 characters), the
        // 3000-character payload and the trailing CR: 3022 in all.
        EXPECT_EQ (lines[i].length(), 8 + 2 + 4 + 4 + 3 + 3000 + 1) << "line " << i;
    }

    struct stat info
    {
    };
    ASSERT_EQ (::stat (path.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // Tracing is switched off again so later tests do not write into the folder that TearDown
    // removes.
    kxtrace::on = false;
}
} // namespace
