// The bounce watcher's file-system steps: what counts as a file, a file's
// identity, and moves that never replace anything.
#include "helper/BounceFiles.h"
#include "helper/BounceWatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace kestrelix;

namespace
{
// Each test gets its own empty folder under the temp directory. TearDown deletes it recursively,
// so files, pipes and links made in one test never reach the next.
class BounceFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("bounce-files");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes text to a new child of the folder and returns it. The tests use it both for files to
    // move and for names that must already be taken.
    juce::File make (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    juce::File folder;
};
} // namespace

TEST_F (BounceFilesTest, OnlyRegularFilesWithUtf8NamesAreListed)
{
    const auto plain = make ("a.wav", "a");
    make (".hidden.wav", "h");
    ASSERT_TRUE (folder.getChildFile ("dir.wav").createDirectory());
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink (plain.getFullPathName().toRawUTF8(), folder.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0);
    // The bad name is not valid UTF-8, so it is made with rename() on a raw byte path. The helper
    // file "tmp" is renamed away and so is not listed itself.
    const auto bad = folder.getFullPathName().toStdString() + "/bad\xff\xfe.wav";
    ASSERT_EQ (::rename (make ("tmp", "x").getFullPathName().toRawUTF8(), bad.c_str()), 0);

    juce::StringArray names;
    for (const auto& f : BounceFiles::regularFilesIn (folder))
        names.add (f.getFileName());
    // A case-sensitive sort puts ".hidden.wav" before "a.wav". The expected string shows that dot
    // names are kept, while the directory, pipe, link and non-UTF-8 name are left out.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"), ".hidden.wav|a.wav");

    BounceFileInfo info;
    // look() succeeds on the link but reports it as not regular. It fails only when nothing is at
    // the path.
    ASSERT_TRUE (BounceFiles::look (folder.getChildFile ("link.wav"), info));
    EXPECT_FALSE (info.regular) << "a link is looked at itself, not followed";
    EXPECT_FALSE (BounceFiles::look (folder.getChildFile ("missing.wav"), info));
}

TEST_F (BounceFilesTest, IdentitySurvivesAMoveAndTellsAReusedInodeApart)
{
    const auto file = make ("a.wav", "abc");
    BounceFileInfo before, after;
    ASSERT_TRUE (BounceFiles::look (file, before));
    EXPECT_TRUE (before.regular);
    EXPECT_EQ (before.size, 3);
    // The key is the letter f followed by the inode number, so it stays the same across a rename
    // within the folder.
    EXPECT_EQ (before.key(), "f" + juce::String (before.inode));
    ASSERT_TRUE (file.moveFileTo (folder.getChildFile ("b.wav")));
    ASSERT_TRUE (BounceFiles::look (folder.getChildFile ("b.wav"), after));
    EXPECT_TRUE (after.isSameFileAs (before));

    // Changing only the birth time, or only the device, makes isSameFileAs false. So a new file
    // that reuses an old inode number is not taken for the old file.
    auto reused = after;
    reused.birthNs += 1;
    EXPECT_FALSE (reused.isSameFileAs (before));
    reused = after;
    reused.device += 1;
    EXPECT_FALSE (reused.isSameFileAs (before));
}

TEST_F (BounceFilesTest, MovesNeverReplaceAFile)
{
    const auto target = folder.getChildFile ("Uploaded");
    const auto first = make ("mix.wav", "first");
    // The target folder does not exist yet. The first move creates it and returns the path the
    // file ended up at.
    EXPECT_EQ (BounceFiles::moveWithoutReplacing (first, target), target.getChildFile ("mix.wav"));

    // A file that appeared under the name meanwhile stays as it is.
    const auto second = make ("mix.wav", "second");
    // errno is cleared first, so the EEXIST checked below can only come from this moveIfFree call.
    errno = 0;
    EXPECT_FALSE (BounceFiles::moveIfFree (second, target.getChildFile ("mix.wav")));
    EXPECT_EQ (errno, EEXIST);
    EXPECT_EQ (target.getChildFile ("mix.wav").loadFileAsString(), "first");
    EXPECT_EQ (second.loadFileAsString(), "second");

    target.getChildFile ("mix (2).wav").replaceWithText ("taken");
    // "mix.wav" and "mix (2).wav" are both taken, so numbering goes on to "mix (3).wav". Neither
    // taken file is touched.
    EXPECT_EQ (BounceFiles::moveWithoutReplacing (second, target), target.getChildFile ("mix (3).wav"));
    EXPECT_EQ (target.getChildFile ("mix (3).wav").loadFileAsString(), "second");
    EXPECT_EQ (target.getChildFile ("mix (2).wav").loadFileAsString(), "taken");
    EXPECT_EQ (target.getChildFile ("mix.wav").loadFileAsString(), "first");

    // The archive folder is made again when it is gone.
    ASSERT_TRUE (target.deleteRecursively());
    const auto third = make ("name with \"quotes\" $(x).flac", "third");
    // Quotes, $ and parentheses are kept verbatim in the moved file's name.
    EXPECT_EQ (BounceFiles::moveWithoutReplacing (third, target), target.getChildFile ("name with \"quotes\" $(x).flac"));
}

TEST (BounceFileTypes, Table)
{
    struct Case
    {
        const char* name;
        bool audio;
        const char* lossy;
    };
    // Extensions match without regard to case. "ogg" is not audio, a bare "wav" has no extension,
    // and "a.wav.part" is judged by its last extension. Lossy gives "mp3" for mp3 and "aac" for
    // both m4a and aac; lossless formats give an empty string.
    const Case cases[] = {
        { "a.wav", true, "" },
        { "a.WAV", true, "" },
        { "a.aif", true, "" },
        { "a.AIFF", true, "" },
        { "a.flac", true, "" },
        { "a.mp3", true, "mp3" },
        { "a.M4A", true, "aac" },
        { "a.aac", true, "aac" },
        { "a.ogg", false, "" },
        { "a.txt", false, "" },
        { "wav", false, "" },
        { "a.wav.part", false, "" },
    };
    for (const auto& c : cases)
    {
        // Only the name is judged, so these files need not exist.
        const auto file = juce::File::createFileWithoutCheckingPath (juce::String ("/tmp/") + c.name);
        EXPECT_EQ (BounceWatcher::isAudio (file), c.audio) << c.name;
        EXPECT_EQ (BounceWatcher::lossyOf (file), c.lossy) << c.name;
    }

    // The delay doubles from 5000 ms per attempt and stops at 300000 ms. Attempt 6 would be
    // 320000, so attempts 6 and 7 both give the cap.
    const juce::int64 expected[] = { 5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000 };
    for (int attempts = 0; attempts < 8; ++attempts)
        EXPECT_EQ (BounceWatcher::retryDelayMs (attempts), expected[attempts]) << attempts;
}
