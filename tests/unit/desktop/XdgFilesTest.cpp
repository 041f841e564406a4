#include "platform/linux/desktop/XdgFiles.h"
#include "platform/linux/desktop/DesktopNotifications.h"
#include "platform/linux/desktop/StatusNotifierItem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using kestrelix::XdgFiles;

namespace
{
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

    EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, folder)) << "made with its folder";
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder)) << "no duplicate";

    ASSERT_TRUE (bookmarks.replaceWithText ("file:///home/u/Documents Docs\nsftp://host/x\n"
                                            + XdgFiles::fileUri (folder) + " Tessane\n"));
    EXPECT_FALSE (XdgFiles::addBookmark (bookmarks, folder)) << "a labelled line counts too";

    const auto other = dir.getChildFile ("Other");
    ASSERT_TRUE (other.createDirectory());
    EXPECT_TRUE (XdgFiles::addBookmark (bookmarks, other));
    juce::StringArray lines;
    lines.addLines (bookmarks.loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "file:///home/u/Documents Docs");
    EXPECT_EQ (lines[3], XdgFiles::fileUri (other));

    // Nothing left behind by the atomic write.
    EXPECT_EQ (bookmarks.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                         | juce::File::ignoreHiddenFiles,
                                                                     "*"),
               1);
    EXPECT_EQ (bookmarks.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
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
    EXPECT_TRUE (XdgFiles::isInstalledHelper (juce::File ("/home/u/.local/bin/tessane-helper")));
    EXPECT_TRUE (XdgFiles::isInstalledHelper (juce::File ("/usr/bin/tessane-helper")));
    EXPECT_FALSE (XdgFiles::isInstalledHelper (juce::File ("/w/build/dev/helper/Tessane Helper")));
    EXPECT_FALSE (XdgFiles::isInstalledHelper (juce::File ("/w/build/tessane-helper")));

    const auto entry = dir.getChildFile ("autostart/tessane-helper.desktop");
    const auto text = XdgFiles::autostartEntry (juce::File ("/opt/t a/bin/tessane-helper"));
    EXPECT_TRUE (text.contains ("\nExec=\"/opt/t a/bin/tessane-helper\"\n")) << text;
    EXPECT_TRUE (XdgFiles::writeNew (entry, text));

    ASSERT_TRUE (entry.replaceWithText ("[Desktop Entry]\nHidden=true\n", false, false, "\n")); // the user turned it off
    EXPECT_FALSE (XdgFiles::writeNew (entry, text));
    EXPECT_EQ (entry.loadFileAsString(), "[Desktop Entry]\nHidden=true\n");
}

TEST (NotificationText, MarkupIsEscaped)
{
    EXPECT_EQ (kestrelix::DesktopNotifications::escapeMarkup ("a & b <i>'x'</i> \"q\""),
               "a &amp; b &lt;i&gt;&apos;x&apos;&lt;/i&gt; &quot;q&quot;");
    EXPECT_EQ (kestrelix::DesktopNotifications::escapeMarkup ("&lt;"), "&amp;lt;");
}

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
    EXPECT_EQ (b[4], 0xff);
    EXPECT_EQ (b[7], 0xff);
}
} // namespace
