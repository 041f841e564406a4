/*
 * Loads a single bundle into a fresh lilv world and lists each plug-in it declares, together with
 * a version string. Every lilv object it creates is held in a unique_ptr with a matching free
 * functor, so every early return releases the world and the nodes. The plug-in collection belongs
 * to the world and is not freed separately.
 */
#include "Lv2BundleReader.h"

#include <lilv/lilv.h>

#include <memory>

namespace kestrelix
{
namespace
{
    struct WorldFree
    {
        void operator() (LilvWorld* world) const noexcept { lilv_world_free (world); }
    };

    struct NodeFree
    {
        void operator() (LilvNode* node) const noexcept { lilv_node_free (node); }
    };

    struct NodesFree
    {
        void operator() (LilvNodes* nodes) const noexcept { lilv_nodes_free (nodes); }
    };

    using World = std::unique_ptr<LilvWorld, WorldFree>;
    using Node = std::unique_ptr<LilvNode, NodeFree>;
    using Nodes = std::unique_ptr<LilvNodes, NodesFree>;

    // Follows the plug-in's release property to each release node and returns the first string
    // revision found. Returns an empty string when there is no release or no release carries a
    // string revision.
    juce::String versionOf (LilvWorld* world, const LilvPlugin* plugin)
    {
        const Node release (lilv_new_uri (world, "http://usefulinc.com/ns/doap#release"));
        const Node revision (lilv_new_uri (world, "http://usefulinc.com/ns/doap#revision"));
        const Nodes releases (lilv_plugin_get_value (plugin, release.get()));

        if (releases == nullptr)
            return {};

        LILV_FOREACH (nodes, i, releases.get())
        {
            // lilv_world_get returns a new node, which Node frees at the end of each pass.
            const Node value (lilv_world_get (world, lilv_nodes_get (releases.get(), i), revision.get(), nullptr));

            if (value != nullptr && lilv_node_is_string (value.get()))
                return juce::String::fromUTF8 (lilv_node_as_string (value.get()));
        }

        return {};
    }
} // namespace

juce::Array<Lv2BundleReader::Plugin> Lv2BundleReader::read (const juce::File& bundle)
{
    juce::Array<Plugin> found;
    const World world (lilv_world_new());

    // A missing world or a path that is not a directory yields an empty list, not an error.
    if (world == nullptr || ! bundle.isDirectory())
        return found;

    // lilv expects a bundle URI that ends in a separator, hence the trailing slash.
    const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
    const Node bundleUri (lilv_new_file_uri (world.get(), nullptr, path.toRawUTF8()));

    if (bundleUri == nullptr)
        return found;

    // Only this bundle is loaded, with no system-wide scan, so the world holds just the plug-ins
    // it declares.
    lilv_world_load_bundle (world.get(), bundleUri.get());
    const auto* plugins = lilv_world_get_all_plugins (world.get());

    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        found.add ({ juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))), versionOf (world.get(), plugin) });
    }

    return found;
}
} // namespace kestrelix
