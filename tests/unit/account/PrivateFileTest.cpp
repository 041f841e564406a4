// The durable file operations under the settings, take and trace files: what
// each refuses, and that a refusal writes nothing anywhere.
#include "common/seams/PrivateFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

using kestrelix::PrivateFile;

namespace
{
// lstat does not follow links, so a link to a regular file is not counted as one here.
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// Each test gets a fresh folder holding a regular file, a file where a folder name might be used,
// a folder, a read-only folder, a link to the file and a link to a missing name.
class PrivateFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("kx-private-" + juce::String (::getpid()), "", false);
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_TRUE (dir.getChildFile ("target.txt").replaceWithText ("precious"));
        ASSERT_TRUE (dir.getChildFile ("blocker").replaceWithText ("a file, not a folder"));
        ASSERT_TRUE (dir.getChildFile ("folder").createDirectory());
        ASSERT_TRUE (dir.getChildFile ("read-only").createDirectory());
        // 0500 lets the owner list and enter the folder but not create entries in it.
        ASSERT_EQ (::chmod (path ("read-only").c_str(), 0500), 0);
        ASSERT_EQ (::symlink (path ("target.txt").c_str(), path ("link-to-target").c_str()), 0);
        ASSERT_EQ (::symlink (path ("nowhere").c_str(), path ("dangling-link").c_str()), 0);
        // umask cannot be read without being set; setting it returns the old mask, which is put
        // straight back.
        savedUmask = ::umask (022);
        ::umask (savedUmask);
    }

    void TearDown() override
    {
        ::umask (savedUmask);
        ::chmod (path ("read-only").c_str(), 0700);
        dir.deleteRecursively();
    }

    std::string path (const std::string& relative) const
    {
        return dir.getFullPathName().toStdString() + "/" + relative;
    }

    // Every entry in the folder, with where each link points and what each
    // regular file holds: a refused operation must leave this as it was.
    juce::StringArray snapshot() const
    {
        juce::StringArray lines;
        // Recursive walk; relative paths and the sort below make two snapshots comparable whatever
        // order the walk takes.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();
            auto line = file.getRelativePathFrom (dir);
            // Links are checked first, so a link shows its target rather than the contents behind
            // it, and a dangling link is listed too.
            if (file.isSymbolicLink())
                line << " -> " << file.getLinkedTarget().getFullPathName();
            else if (isRegularFile (file))
                line << " = " << file.loadFileAsString();
            lines.add (line);
        }
        lines.sort (false);
        return lines;
    }

    juce::File dir;
    mode_t savedUmask = 022;
};

// Root writes into any folder whatever its mode: a case about permissions runs
// on a thread whose file system identity is an ordinary user's.
void run (bool asOrdinaryUser, const std::function<void()>& body)
{
    // The body runs directly unless root is running a permission case, where ordinary permission
    // checks would not apply.
    if (! asOrdinaryUser || ::geteuid() != 0)
    {
        body();
        return;
    }

    // On Linux, setfsuid changes only the calling thread's file system identity, so a separate
    // thread leaves the test thread as root.
    std::thread thread ([&]
                        {
        ::setfsuid (65534);
        // setfsuid returns the previous id and, given an invalid one, changes nothing, so this
        // reads back whether the id just set took effect.
        if (::setfsuid (static_cast<uid_t> (-1)) == 65534)
            body();
        else
            ADD_FAILURE() << "could not give up root's file access";
        ::setfsuid (0); });
    thread.join();
}

int modeOf (const std::string& path)
{
    struct stat info
    {
    };
    // Permission bits with the setuid, setgid and sticky bits, of the entry itself rather than a
    // link's target; -1 when it is missing.
    return ::lstat (path.c_str(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

struct Refusal
{
    const char* what;
    const char* path;
    bool nameTaken;      // errno is EEXIST exactly for these
    bool asOrdinaryUser; // permission cases
};

TEST_F (PrivateFileTest, CreateNewRefusesWhatIsThereAndWritesNothing)
{
    const Refusal cases[] = {
        { "an existing file", "target.txt", true, false },
        { "a link to a file", "link-to-target", true, false },
        { "a link to nothing", "dangling-link", true, false }, // never creates the file it names
        { "a folder", "folder", true, false },
        { "a missing folder", "missing/new.txt", false, false },
        { "a file where the folder should be", "blocker/new.txt", false, false },
        { "a folder we may not write", "read-only/new.txt", false, true },
    };

    const auto before = snapshot();
    for (const auto& c : cases)
    {
        run (c.asOrdinaryUser, [&]
             {
            // Cleared so that a stale EEXIST cannot pass the check below.
            errno = 0;
            auto file = PrivateFile::createNew (path (c.path));
            const int error = errno;
            EXPECT_FALSE (file.isOpen()) << c.what;
            // Only names already taken, links and dangling links included, must fail with EEXIST;
            // the rest must fail some other way.
            EXPECT_EQ (error == EEXIST, c.nameTaken) << c.what << ": errno " << error;
            EXPECT_FALSE (file.writeAll ("x", 1)) << c.what; });
        // Taken on the test thread after run has joined, so it reflects everything the body did.
        EXPECT_EQ (snapshot(), before) << c.what;
    }
}

TEST_F (PrivateFileTest, CreatedFilesAreOwnerOnlyWhateverTheUmask)
{
    ::umask (0);
    auto file = PrivateFile::createNew (path ("take.wav"));
    ASSERT_TRUE (file.isOpen());
    EXPECT_TRUE (file.writeAll ("abcdef", 6));
    // Writing "XY" at offset 1 overwrites bytes 1 and 2: "abcdef" becomes "aXYdef".
    EXPECT_TRUE (file.seek (1));
    EXPECT_TRUE (file.writeAll ("XY", 2));
    EXPECT_FALSE (file.seek (-1));
    EXPECT_TRUE (file.sync());
    EXPECT_TRUE (file.close());
    EXPECT_FALSE (file.close()) << "closed once";

    EXPECT_EQ (modeOf (path ("take.wav")), 0600);
    EXPECT_EQ (dir.getChildFile ("take.wav").loadFileAsString(), "aXYdef");
    // The name now exists, so a second create is refused.
    EXPECT_FALSE (PrivateFile::createNew (path ("take.wav")).isOpen());
}

TEST_F (PrivateFileTest, ReplaceSwapsInAWholePrivateFile)
{
    ::umask (0);
    // The old file gets a different mode so the check below tells a new mode from a kept one.
    ASSERT_EQ (::chmod (path ("target.txt").c_str(), 0644), 0);
    const std::string text = "<PROPERTIES/>";

    ASSERT_TRUE (PrivateFile::replace (path ("target.txt"), text.data(), text.size()));
    EXPECT_EQ (dir.getChildFile ("target.txt").loadFileAsString(), juce::String (text));
    EXPECT_EQ (modeOf (path ("target.txt")), 0600) << "the new file, not the old one's mode";

    // A link planted at the path is replaced itself; what it pointed at stays.
    ASSERT_TRUE (PrivateFile::replace (path ("dangling-link"), "new", 3));
    // The link is replaced as a file; the following line checks that target.txt keeps its earlier
    // text.
    ASSERT_TRUE (PrivateFile::replace (path ("link-to-target"), "new", 3));
    EXPECT_EQ (dir.getChildFile ("target.txt").loadFileAsString(), juce::String (text));
    EXPECT_FALSE (dir.getChildFile ("nowhere").exists());

    // Sorted as snapshot sorts them; both links are now regular files, shown with their contents.
    juce::StringArray expected { "blocker = a file, not a folder", "dangling-link = new", "folder", "link-to-target = new",
                                 "read-only", "target.txt = " + juce::String (text) };
    EXPECT_EQ (snapshot(), expected) << "no temporary file left beside them";
}

TEST_F (PrivateFileTest, FailedReplacementsLeaveNothingBehind)
{
    const Refusal cases[] = {
        { "a missing folder", "missing/settings", false, false },
        { "a file where the folder should be", "blocker/settings", false, false },
        { "a folder we may not write", "read-only/settings", false, true },
        { "a folder at the path", "folder", false, false },
    };

    const auto before = snapshot();
    for (const auto& c : cases)
    {
        run (c.asOrdinaryUser, [&]
             { EXPECT_FALSE (PrivateFile::replace (path (c.path), "new", 3)) << c.what; });
        EXPECT_EQ (snapshot(), before) << c.what;
    }
}

TEST_F (PrivateFileTest, AppendingOnlyToARegularFileNeverThroughALink)
{
    // A pipe without a reader would block a plain open for good.
    ASSERT_EQ (::mkfifo (path ("pipe").c_str(), 0600), 0);
    const auto before = snapshot();
    // A missing file (append does not create one), both links, a folder, a pipe and a device node.
    for (const auto& refused : { path ("missing.txt"), path ("link-to-target"), path ("dangling-link"), path ("folder"),
                                 path ("pipe"), std::string ("/dev/null") })
    {
        auto file = PrivateFile::openForAppend (refused);
        EXPECT_FALSE (file.isOpen()) << refused;
        EXPECT_FALSE (file.writeAll ("x", 1)) << refused;
    }
    EXPECT_EQ (snapshot(), before);

    auto file = PrivateFile::openForAppend (path ("target.txt"));
    ASSERT_TRUE (file.isOpen());
    EXPECT_TRUE (file.writeAll (" and more", 9));
    EXPECT_TRUE (file.close());
    // The text lands after the existing contents.
    EXPECT_EQ (dir.getChildFile ("target.txt").loadFileAsString(), "precious and more");
}

TEST_F (PrivateFileTest, PrivateFoldersAreTightenedAndNeverMadeWithParents)
{
    // A folder loosened to 0755 must come out tightened to 0700.
    ASSERT_EQ (::chmod (path ("folder").c_str(), 0755), 0);
    EXPECT_TRUE (PrivateFile::makePrivateFolder (path ("folder")));
    EXPECT_EQ (modeOf (path ("folder")), 0700);

    ::umask (0);
    EXPECT_TRUE (PrivateFile::makePrivateFolder (path ("fresh")));
    EXPECT_EQ (modeOf (path ("fresh")), 0700);

    // A missing parent fails, and the parent is not created.
    EXPECT_FALSE (PrivateFile::makePrivateFolder (path ("missing/child")));
    EXPECT_FALSE (dir.getChildFile ("missing").exists());
}
} // namespace
