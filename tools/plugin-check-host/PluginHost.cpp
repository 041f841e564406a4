#include "PluginHost.h"

#include "Lv2BundleReader.h"

#include <cstdlib>

namespace kestrelix
{
namespace
{
    // JUCE's LV2 format loads ~/.lv2 when it is created. A copy installed there
    // with the same URI would be found first and silently checked in place of
    // the bundle under test, so the format is created with HOME pointing at an
    // empty folder. This runs before any plug-in or worker thread exists.
    std::unique_ptr<juce::LV2PluginFormat> createLv2FormatWithoutUserBundles (const juce::File& emptyHome)
    {
        const char* previous = std::getenv ("HOME");
        const std::string saved = previous != nullptr ? previous : "";

        emptyHome.createDirectory();
        ::setenv ("HOME", emptyHome.getFullPathName().toRawUTF8(), 1);
        auto format = std::make_unique<juce::LV2PluginFormat>();

        if (previous != nullptr)
            ::setenv ("HOME", saved.c_str(), 1);
        else
            ::unsetenv ("HOME");

        return format;
    }
} // namespace

PluginHost::PluginHost() = default;

PluginHost::~PluginHost()
{
    // The instance must go before the formats that own its module or world.
    plugin.reset();
    lv2Staging.getFile().deleteRecursively();
}

bool PluginHost::load (const juce::File& bundle, double sampleRate, int blockSize)
{
    plugin.reset();
    error.clear();

    if (! bundle.isDirectory())
    {
        error = "not a plug-in bundle: " + bundle.getFullPathName();
        return false;
    }

    const bool found = bundle.hasFileExtension ("vst3")  ? findVst3 (bundle)
                       : bundle.hasFileExtension ("lv2") ? findLv2 (bundle)
                                                         : false;

    if (! found)
    {
        if (error.isEmpty())
            error = "the bundle must end in .vst3 or .lv2: " + bundle.getFullPathName();
        return false;
    }

    juce::String message;
    plugin = formats.createPluginInstance (pluginDescription, sampleRate, blockSize, message);

    if (plugin == nullptr)
    {
        error = "could not instantiate " + pluginDescription.name + ": " + message;
        return false;
    }

    return true;
}

bool PluginHost::findVst3 (const juce::File& bundle)
{
    auto* format = new juce::VST3PluginFormat();
    formats.addFormat (format);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());

    if (auto* first = found.getFirst())
    {
        pluginDescription = *first;
        return true;
    }

    error = "no VST3 plug-in in " + bundle.getFullPathName();
    return false;
}

bool PluginHost::findLv2 (const juce::File& bundle)
{
    const auto declared = Lv2BundleReader::read (bundle);

    if (declared.isEmpty())
    {
        error = "no LV2 plug-in in " + bundle.getFullPathName();
        return false;
    }

    // The staging folder holds only a link to the bundle, so scanning it reads
    // this bundle and not its siblings.
    const auto staging = lv2Staging.getFile();
    const auto scanFolder = staging.getChildFile ("bundles");

    if (! scanFolder.createDirectory()
        || ! bundle.createSymbolicLink (scanFolder.getChildFile (bundle.getFileName()), true))
    {
        error = "could not stage the LV2 bundle in " + staging.getFullPathName();
        return false;
    }

    auto formatOwner = createLv2FormatWithoutUserBundles (staging.getChildFile ("home"));
    auto* format = formatOwner.get();
    formats.addFormat (formatOwner.release());

    const auto& wanted = declared.getReference (0);

    // lilv keeps the first copy of a URI it sees: one in a system folder would
    // be loaded in place of the bundle under test.
    if (format->searchPathsForPlugins (juce::FileSearchPath(), false, false).contains (wanted.uri))
    {
        error = "an installed copy of " + wanted.uri + " hides the bundle " + bundle.getFullPathName();
        return false;
    }

    format->searchPathsForPlugins (juce::FileSearchPath (scanFolder.getFullPathName()), false, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, wanted.uri);

    if (auto* first = found.getFirst())
    {
        pluginDescription = *first;

        if (pluginDescription.version.isEmpty())
            pluginDescription.version = wanted.version;

        return true;
    }

    error = "JUCE's LV2 host did not accept " + wanted.uri + " from " + bundle.getFullPathName();
    return false;
}
} // namespace kestrelix
