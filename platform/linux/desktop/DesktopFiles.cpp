// The login-item, sidebar, folder-icon and reveal functions of the helper's
// platform seam.
#include "SessionBus.h"
#include "XdgFiles.h"

#include "common/account/SettingsFile.h"
#include "common/seams/HelperPlatform.h"

#include <gio/gio.h>

using kestrelix::XdgFiles;

namespace
{
// The binary this process runs from; the autostart entry launches it and the folder icon is looked
// up beside it.
juce::File runningExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}
} // namespace

// Writes the autostart entry only for an installed helper and only while the settings lack the
// done flag, which is set right after the write.
void kestrelixRegisterLoginItem (kestrelix::SettingsFile& settings)
{
    const auto exe = runningExecutable();
    if (! XdgFiles::isInstalledHelper (exe))
        return; // a build-tree copy never registers

    // Reloaded first so that a flag written to the file since it was last read is seen.
    settings.reload();
    const auto done = settings.getValue ("helperLoginItemDone2");
    if (done == "1" || done.equalsIgnoreCase ("true"))
        return;

    XdgFiles::writeNew (XdgFiles::configHome().getChildFile ("autostart/tessane-helper.desktop"),
                        XdgFiles::autostartEntry (exe));
    settings.write ([] (kestrelix::SettingsFile::Values& v)
                    { v["helperLoginItemDone2"] = "1"; });
}

bool kestrelixAddToFinderSidebar (const juce::String& folder)
{
    const juce::File dir (folder);
    // Only an absolute path naming an existing directory is bookmarked; anything else returns
    // false with nothing written.
    if (! juce::File::isAbsolutePath (folder) || ! dir.isDirectory())
        return false;
    return XdgFiles::addBookmark (XdgFiles::configHome().getChildFile ("gtk-3.0/bookmarks"), dir);
}

bool kestrelixSetFolderIcon (const juce::String& folder)
{
    const juce::File dir (folder);
    const auto icon = XdgFiles::iconBeside (runningExecutable());
    // The icon file must exist too, or neither the .directory nor the GIO metadata is touched.
    if (! juce::File::isAbsolutePath (folder) || ! dir.isDirectory() || ! icon.existsAsFile())
        return false;

    // Dolphin and other KDE file managers read .directory.
    const bool directoryFile = XdgFiles::setDirectoryIcon (dir.getChildFile (".directory"), icon);

    // Nautilus, Nemo and Thunar read GIO metadata (gvfs); set it on the bus
    // thread, where a slow metadata daemon cannot stall the interface.
    const auto path = dir.getFullPathName().toStdString();
    const auto uri = XdgFiles::fileUri (icon).toStdString();
    // Path and URI are copied as std::string into the task, which the bus thread runs after this
    // returns; its outcome is never reported.
    kestrelix::SessionBus::get().post ([path, uri] (GDBusConnection* bus)
                                       {
        // No session bus connection: the metadata is skipped silently.
        if (bus == nullptr)
            return;
        GFile* file = g_file_new_for_path (path.c_str());
        g_file_set_attribute_string (file, "metadata::custom-icon", uri.c_str(), G_FILE_QUERY_INFO_NONE, nullptr,
                                     nullptr);
        g_object_unref (file); });
    return directoryFile;
}

void kestrelixRevealInFinder (const juce::String& path)
{
    const auto uri = XdgFiles::fileUri (juce::File (path)).toStdString();
    kestrelix::SessionBus::get().post ([uri] (GDBusConnection* bus)
                                       {
        if (bus == nullptr)
            return;
        // A NULL-ended array, as the ^as format reads it; no reply callback, so a missing file
        // manager goes unreported after the 5000 ms timeout.
        const gchar* uris[] = { uri.c_str(), nullptr };
        g_dbus_connection_call (bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1", "ShowItems", g_variant_new ("(^ass)", uris, ""),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr); });
}
