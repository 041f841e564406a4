/*
 * Tests the Linux desktop helpers. XdgFiles is tested for file URIs and Exec quoting, for
 * appending to the GTK bookmarks file, for setting the Icon key in a folder's .directory, and for
 * writing an autostart entry only where none exists. Markup escaping for notifications and the
 * tray pixmap byte layout are tested too. File tests run in a fresh temporary folder and compare
 * exact bytes, inode numbers, mode bits and folder listings, so an edit must keep existing bytes,
 * refuse links where required and leave no temporary file behind.
 */
#include "platform/linux/desktop/XdgFiles.h"
#include "platform/linux/desktop/DesktopNotifications.h"
#include "platform/linux/desktop/StatusNotifierItem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using kestrelix::XdgFiles;
using namespace std::string_literals;

namespace
{
// A temporary folder per test, named with the process id and removed with its contents in
// TearDown.
class XdgFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kx-xdg-" + juce::String (::getpid()), "", false);
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::File dir;
};

// Every name in folder, links that lead nowhere included.
std::set<std::string> entriesIn (const juce::File& folder)
{
    // directory_iterator lists entries without following them, so a link whose target is missing
    // is still named.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        names.insert (entry.path().filename().string());
    return names;
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    // An unloadable file yields a marker text, so a comparison with expected bytes fails rather
    // than matching an empty file.
    if (! file.loadFileAsData (block))
        return "(unreadable)";
    // Built with an explicit length so NUL bytes and invalid UTF-8 survive the comparison.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    // Inside this helper a failed ASSERT returns only from the helper, not from the calling test.
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// Root reads every file whatever its mode: while this is held, file access on
// this thread is checked as for the ordinary user (the kernel drops root's
// override with a non-zero file-system uid). Without root, nothing to drop.
class ActingAsUser
{
public:
    // The uid file access is checked as, also given as owner of the parent folder in the
    // unreadable-file test.
    static constexpr uid_t user = 65534;
    // setfsuid returns the previous file-system uid, kept so the destructor can restore it; -1
    // marks that nothing changed because the process is not root.
    ActingAsUser() : previous (::geteuid() == 0 ? ::setfsuid (user) : -1) {}
    ~ActingAsUser()
    {
        if (previous >= 0)
            ::setfsuid ((uid_t) previous);
    }

private:
    int previous;
};

// Space becomes %20, % becomes %25 and a newline %0A, each byte of a multi-byte UTF-8 character is
// encoded on its own in upper-case hex, and slashes stay.
TEST (XdgUri, PathsArePercentEncoded)
{
    EXPECT_EQ (XdgFiles::fileUri (juce::File ("/home/u/Music/Tessane")), "file:///home/u/Music/Tessane");
    EXPECT_EQ (XdgFiles::fileUri (juce::File ("/home/u/My Music/50%")), "file:///home/u/My%20Music/50%25");
    EXPECT_EQ (XdgFiles::fileUri (juce::File (juce::String::fromUTF8 ("/m\xc3\xbasica/a\nb"))),
               "file:///m%C3%BAsica/a%0Ab");
}

TEST_F (XdgFilesTest, BookmarkIsAddedOnceAndOtherLinesStay)
{
    const auto bookmarks = dir.getChildFile ("gtk-3.0/bookmarks");
    const auto folder = dir.getChildFile ("My Music/Tessane");
    ASSERT_TRUE (folder.createDirectory());

    // True only when the file is written; the gtk-3.0 folder does not exist yet and must be
    // created with it.
    EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, folder)) << "made with its folder";
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder)) << "no duplicate";

    ASSERT_TRUE (bookmarks.replaceWithText ("file:///home/u/Documents Docs\nsftp://host/x\n"
                                            + XdgFiles::fileUri (folder) + " Tessane\n"));
    // A line counts as present when its first field is the folder's URI, with or without a label
    // after it.
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder)) << "a labelled line counts too";

    const auto other = dir.getChildFile ("Other");
    ASSERT_TRUE (other.createDirectory());
    EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, other));
    juce::StringArray lines;
    lines.addLines (bookmarks.loadFileAsString());
    lines.removeEmptyStrings();
    // The three existing lines stay in order and the new URI is appended last.
    EXPECT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "file:///home/u/Documents Docs");
    EXPECT_EQ (lines[3], XdgFiles::fileUri (other));

    // Nothing left behind by the atomic write.
    EXPECT_EQ (bookmarks.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                         | juce::File::ignoreHiddenFiles,
                                                                     "*"),
               1);
    // Checked separately because the count above skips hidden files.
    EXPECT_EQ (bookmarks.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    // The lines already there keep every byte: a Latin-1 label, CR LF, no
    // line end at the end; a line ending in CR LF still counts as ours.
    const auto uri = XdgFiles::fileUri (folder).toStdString();
    // The new line goes after the last one, with a line end added first when the file lacks one.
    // CR LF endings, a non-UTF-8 byte and the missing final line end stay byte for byte.
    const auto kept = "file:///srv/a Caf\xe9\r\n"s + uri + "\r\nsftp://host/x";
    writeBytes (bookmarks, kept);
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder));
    EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, other));
    EXPECT_EQ (bytesOf (bookmarks), kept + "\n" + XdgFiles::fileUri (other).toStdString() + "\n");
}

// The user's own .directory keeps every byte but the one line we own.
TEST_F (XdgFilesTest, FolderIconSetsOnlyTheIconKeyOfTheDesktopEntry)
{
    const juce::File icon ("/opt/tessane/bin/tessane-folder.png");
    struct Row
    {
        const char* what;
        std::optional<std::string> before; // none: no file yet
        std::string after;                 // @ stands for the icon's path
    };
    // Only the Icon key of the [Desktop Entry] group is replaced or added; Icon[de], another
    // group's Icon, comments, a BOM and CR LF stay. A missing group goes first, after any BOM, and
    // a missing key goes after the group's last key, before the blank line ending it.
    const Row rows[] = {
        { "no file yet", std::nullopt, "[Desktop Entry]\nIcon=@\n" },
        { "an icon of its own", "[Desktop Entry]\nIcon=/old.png\nName=Beats\n", "[Desktop Entry]\nIcon=@\nName=Beats\n" },
        { "no desktop entry group", "[Dolphin]\nTimestamp=2024,1,1\nViewMode=1\n",
          "[Desktop Entry]\nIcon=@\n[Dolphin]\nTimestamp=2024,1,1\nViewMode=1\n" },
        { "the group without the key; another group's Icon stays",
          "[Desktop Entry]\nName=Beats\n\n[Dolphin]\nIcon=keep\n",
          "[Desktop Entry]\nName=Beats\nIcon=@\n\n[Dolphin]\nIcon=keep\n" },
        { "comments, spaces round '=', translations and CR LF",
          "# mine\r\n[Desktop Entry]\r\nIcon = old\r\nIcon[de]=alt\r\n", "# mine\r\n[Desktop Entry]\r\nIcon=@\r\nIcon[de]=alt\r\n" },
        { "no line end at the end", "[Desktop Entry]\nName=x", "[Desktop Entry]\nName=x\nIcon=@" },
        { "the group later in the file", "[Dolphin]\nViewMode=1\n[Desktop Entry]\nIcon=old\n",
          "[Dolphin]\nViewMode=1\n[Desktop Entry]\nIcon=@\n" },
        { "a BOM, CR LF and Latin-1 text", "\xef\xbb\xbf[Desktop Entry]\r\nName=Caf\xe9\r\nIcon=old\r\n[Dolphin]\r\nX=\xff\r\n",
          "\xef\xbb\xbf[Desktop Entry]\r\nName=Caf\xe9\r\nIcon=@\r\n[Dolphin]\r\nX=\xff\r\n" },
        { "a BOM and no desktop entry group: the BOM stays first", "\xef\xbb\xbf[Dolphin]\nViewMode=1\n",
          "\xef\xbb\xbf[Desktop Entry]\nIcon=@\n[Dolphin]\nViewMode=1\n" },
        { "a NUL byte and invalid UTF-8 elsewhere", "[Desktop Entry]\nName=a\0b\n# \xc3\x28\n"s,
          "[Desktop Entry]\nName=a\0b\n# \xc3\x28\nIcon=@\n"s },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto file = dir.getChildFile (".directory");
        // Removed so each row starts from its own before text, or from no file.
        file.deleteFile();
        if (row.before.has_value())
            writeBytes (file, *row.before);
        EXPECT_TRUE (XdgFiles::setDirectoryIcon (file, icon));
        auto expected = row.after;
        // The @ placeholder becomes the icon's full path.
        expected.replace (expected.find ('@'), 1, icon.getFullPathName().toStdString());
        EXPECT_EQ (bytesOf (file), expected);
    }
}

// The folder may be synced or shared: a .directory that is a link is left as
// it is, and nothing it leads to is written.
TEST_F (XdgFilesTest, DirectoryFileIsNeverWrittenThroughALink)
{
    const juce::File icon ("/opt/tessane/bin/tessane-folder.png");
    const auto folder = dir.getChildFile ("Tessane");
    const auto outside = dir.getChildFile ("Shared");
    const auto directoryFile = folder.getChildFile (".directory");
    const auto theirs = outside.getChildFile ("theirs");
    const std::string theirText = "[Desktop Entry]\nIcon=theirs\n";
    struct Row
    {
        const char* what;
        std::string target; // what the link holds
    };
    // Four link shapes, absolute, relative, chained and dangling; setDirectoryIcon must refuse
    // each one.
    const Row rows[] = {
        { "an absolute link out of the folder", theirs.getFullPathName().toStdString() },
        { "a relative link out of the folder", "../Shared/theirs" },
        { "a link to a link", "../Shared/hop" },
        { "a link to no file yet", "../Shared/new" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        folder.deleteRecursively();
        outside.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory() && outside.createDirectory());
        writeBytes (theirs, theirText);
        // hop links to theirs, so the link-to-a-link row reaches the same file in two hops.
        ASSERT_EQ (::symlink ("theirs", outside.getChildFile ("hop").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (row.target.c_str(), directoryFile.getFullPathName().toRawUTF8()), 0);

        // Failure is reported, and the link, its text, the target's bytes and both listings stay
        // as they were, so the dangling link creates no new file.
        EXPECT_FALSE (XdgFiles::setDirectoryIcon (directoryFile, icon));
        EXPECT_EQ (bytesOf (theirs), theirText);
        EXPECT_EQ (entriesIn (outside), (std::set<std::string> { "hop", "theirs" }));
        EXPECT_EQ (entriesIn (folder), (std::set<std::string> { ".directory" }));
        ASSERT_TRUE (directoryFile.isSymbolicLink());
        EXPECT_EQ (std::filesystem::read_symlink (directoryFile.getFullPathName().toStdString()).string(), row.target);
    }
}

// A file that is there but cannot be read whole (another user's file, say
// one a file manager run as root left) is never taken for an empty one.
TEST_F (XdgFilesTest, FilesThatCannotBeReadAreNeverReplaced)
{
    const juce::File icon ("/opt/tessane/bin/tessane-folder.png");
    const auto folder = dir.getChildFile ("Tessane");
    const auto config = dir.getChildFile ("gtk-3.0");
    ASSERT_TRUE (folder.createDirectory() && config.createDirectory());
    const auto bookmarks = config.getChildFile ("bookmarks");
    const auto directoryFile = folder.getChildFile (".directory");
    struct Row
    {
        const char* what;
        juce::File file;
        std::function<bool()> edit;
    };
    const Row rows[] = {
        { "the bookmarks", bookmarks, [&]
          { return XdgFiles::addBookmark (bookmarks, folder); } },
        { "the folder's .directory", directoryFile, [&]
          { return XdgFiles::setDirectoryIcon (directoryFile, icon); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto path = row.file.getFullPathName().toStdString();
        const auto parent = row.file.getParentDirectory().getFullPathName().toStdString();
        // One text serves both files; it only needs to come back unchanged.
        const std::string kept = "file:///srv/Projects Projects\n[Desktop Entry]\nIcon=mine\n";
        writeBytes (row.file, kept);
        // Not readable by the user, whose own folder holds it (so it could be replaced).
        ASSERT_EQ (::chmod (path.c_str(), 0), 0);
        // Under root the parent is handed to the user, so the user could replace the file by
        // renaming over it; the edit must still refuse.
        if (::geteuid() == 0)
        {
            ASSERT_EQ (::chown (parent.c_str(), ActingAsUser::user, ActingAsUser::user), 0);
        }
        struct stat before
        {
        };
        ASSERT_EQ (::lstat (path.c_str(), &before), 0);
        const auto names = entriesIn (row.file.getParentDirectory());
        {
            // Held only around the edit, so the checks after it read the file with full rights.
            ActingAsUser user;
            EXPECT_FALSE (row.edit());
        }
        struct stat after
        {
        };
        ASSERT_EQ (::lstat (path.c_str(), &after), 0);
        // Replacing the file by rename would give a new inode number.
        EXPECT_EQ (after.st_ino, before.st_ino) << "the same file, not a new one";
        EXPECT_EQ (entriesIn (row.file.getParentDirectory()), names) << "nothing left beside it";
        // Made readable again so its bytes can be compared.
        ASSERT_EQ (::chmod (path.c_str(), 0600), 0);
        EXPECT_EQ (bytesOf (row.file), kept);
    }
}

// The sidebar file may be the user's own link (into a dotfiles folder, say):
// the link stays and its target is what changes, with its mode.
TEST_F (XdgFilesTest, BookmarksAreWrittenThroughLinksKeepingTheirMode)
{
    const auto folder = dir.getChildFile ("Tessane");
    ASSERT_TRUE (folder.createDirectory());
    const auto line = XdgFiles::fileUri (folder);
    const auto config = dir.getChildFile ("config/gtk-3.0");
    const auto dots = dir.getChildFile ("dots");
    ASSERT_TRUE (config.createDirectory() && dots.createDirectory());
    const auto bookmarks = config.getChildFile ("bookmarks");
    const auto real = dots.getChildFile ("bookmarks");
    const auto hop = dots.getChildFile ("hop");
    const auto deep = dots.getChildFile ("deep");

    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        juce::File written; // where the new line must be
    };
    // Both lambdas contain ASSERTs, so a failure ends only that lambda, not the row.
    auto link = [] (const juce::File& at, const char* target)
    { ASSERT_EQ (::symlink (target, at.getFullPathName().toRawUTF8()), 0); };
    auto existing = [] (const juce::File& file, int mode)
    {
        writeBytes (file, "file:///home/u/Docs\n");
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
    };
    // written is where the real file lies once every link is followed; its bytes, mode and
    // neighbours are checked after the edit.
    const Row rows[] = {
        { "a plain file of mode 0600", [&]
          { writeBytes (bookmarks, "file:///home/u/Docs\n");
                                             ASSERT_EQ (::chmod (bookmarks.getFullPathName().toRawUTF8(), 0600), 0); },
          bookmarks },
        { "an absolute link", [&]
          { existing (real, 0640); link (bookmarks, real.getFullPathName().toRawUTF8()); },
          real },
        { "a relative link to a relative link", [&]
          { existing (real, 0600); link (hop, "bookmarks"); link (bookmarks, "../../dots/hop"); },
          real },
        // The kernel takes ".." from where the link "lnk" led (deep/er), not
        // by striking "lnk/.." from the text.
        { "a relative link through a linked folder and its ..", [&]
          {
              // deep/er must exist so lnk/.. resolves to deep, placing the target at
              // deep/bookmarks.
              ASSERT_TRUE (deep.getChildFile ("er").createDirectory());
              existing (deep.getChildFile ("bookmarks"), 0600);
              link (dots.getChildFile ("lnk"), "deep/er");
              link (bookmarks, "../../dots/lnk/../bookmarks");
          },
          deep.getChildFile ("bookmarks") },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        bookmarks.deleteFile();
        ASSERT_TRUE (dots.deleteRecursively() && dots.createDirectory());
        row.arrange();
        const auto namesBeside = entriesIn (row.written.getParentDirectory());
        struct stat before
        {
        };
        // stat follows links, so before holds the mode of the target file.
        ASSERT_EQ (::stat (row.written.getFullPathName().toRawUTF8(), &before), 0);
        const bool wasLink = bookmarks.isSymbolicLink();

        EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, folder));
        EXPECT_EQ (bookmarks.isSymbolicLink(), wasLink) << "a link stays a link";
        EXPECT_EQ (row.written.loadFileAsString(), "file:///home/u/Docs\n" + line + "\n");
        struct stat after
        {
        };
        // lstat on the target itself: it must still be a regular file, not a new link.
        ASSERT_EQ (::lstat (row.written.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_TRUE (S_ISREG (after.st_mode));
        EXPECT_EQ (after.st_mode & 07777, before.st_mode & 07777) << "the file keeps its mode";
        // Only the link remains in config, so no temporary file is left beside it.
        EXPECT_EQ (entriesIn (config), (std::set<std::string> { "bookmarks" })) << "no temporary file left";
        EXPECT_EQ (entriesIn (row.written.getParentDirectory()), namesBeside) << "nothing new beside it";
    }

    // A link loop is not a file to write: nothing is made or changed.
    bookmarks.deleteFile();
    // bookmarks and loop point at each other, so resolving never reaches a file.
    link (bookmarks, "loop");
    link (config.getChildFile ("loop"), "bookmarks");
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder));
    EXPECT_TRUE (bookmarks.isSymbolicLink());
    EXPECT_EQ (entriesIn (config), (std::set<std::string> { "bookmarks", "loop" }));
}

TEST (XdgExec, ArgumentsAreQuotedForBothRules)
{
    struct Row
    {
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        { "/home/u/.local/bin/tessane-helper", "\"/home/u/.local/bin/tessane-helper\"" },
        { "/home/a b/bin/tessane-helper", "\"/home/a b/bin/tessane-helper\"" },
        { "/home/$(id)/bin/x", "\"/home/\\\\$(id)/bin/x\"" },
        { "/home/\"q\"/x", "\"/home/\\\\\"q\\\\\"/x\"" },
        { "/home/`x`/x", "\"/home/\\\\`x\\\\`/x\"" },
        { "/home/back\\slash/x", "\"/home/back\\\\\\\\slash/x\"" },
        { "/home/100%/x", "\"/home/100%%/x\"" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (XdgFiles::quoteExecArgument (row.path), row.expected) << row.path;
}

TEST_F (XdgFilesTest, AutostartOnlyForAnInstalledHelperAndNeverOverAFile)
{
    // Paths under a bin folder with the installed name pass; build outputs do not, even under that
    // name.
    EXPECT_TRUE (XdgFiles::isInstalledHelper (juce::File ("/home/u/.local/bin/tessane-helper")));
    EXPECT_TRUE (XdgFiles::isInstalledHelper (juce::File ("/usr/bin/tessane-helper")));
    EXPECT_FALSE (XdgFiles::isInstalledHelper (juce::File ("/w/build/dev/helper/Tessane Helper")));
    EXPECT_FALSE (XdgFiles::isInstalledHelper (juce::File ("/w/build/tessane-helper")));

    const auto entry = dir.getChildFile ("autostart/tessane-helper.desktop");
    const auto text = XdgFiles::autostartEntry (juce::File ("/opt/t a/bin/tessane-helper"));
    // The Exec line holds the quoted path, so the space in it survives.
    EXPECT_TRUE (text.contains ("\nExec=\"/opt/t a/bin/tessane-helper\"\n")) << text;
    EXPECT_TRUE (XdgFiles::writeNew (entry, text));

    ASSERT_TRUE (entry.replaceWithText ("[Desktop Entry]\nHidden=true\n", false, false, "\n")); // the user turned it off
    // An existing entry is never overwritten, even when it differs from the text.
    EXPECT_FALSE (XdgFiles::writeNew (entry, text));
    EXPECT_EQ (entry.loadFileAsString(), "[Desktop Entry]\nHidden=true\n");
}

TEST (NotificationText, MarkupIsEscaped)
{
    // Ampersand, angle brackets and both quote marks become entities; an existing entity is
    // escaped again, as the second check shows.
    EXPECT_EQ (kestrelix::DesktopNotifications::escapeMarkup ("a & b <i>'x'</i> \"q\""),
               "a &amp; b &lt;i&gt;&apos;x&apos;&lt;/i&gt; &quot;q&quot;");
    EXPECT_EQ (kestrelix::DesktopNotifications::escapeMarkup ("&lt;"), "&amp;lt;");
}

// Four bytes per pixel: alpha, red, green, blue. JUCE keeps ARGB images premultiplied, so
// half-alpha red reads back near 0x80 and must be scaled up; rounding allows 0xfd or more.
TEST (TrayPixmap, ArgbInNetworkOrderUnpremultiplied)
{
    juce::Image image (juce::Image::ARGB, 2, 1, true);
    image.setPixelAt (0, 0, juce::Colour (0x80ff0000)); // half-transparent red
    image.setPixelAt (1, 0, juce::Colour (0xff0000ff));
    const auto bytes = kestrelix::StatusNotifierItem::pixmapBytes (image);
    ASSERT_EQ (bytes.getSize(), 8u);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    EXPECT_EQ (b[0], 0x80);
    EXPECT_GE (b[1], 0xfd) << "red comes back unpremultiplied";
    EXPECT_EQ (b[2], 0x00);
    EXPECT_EQ (b[3], 0x00);
    // Byte 4 is the second pixel's alpha and byte 7 its blue.
    EXPECT_EQ (b[4], 0xff);
    EXPECT_EQ (b[7], 0xff);
}
} // namespace
