// BounceWatcher: the per-file records in the state file, whose file each one
// is, and the bound on how many it keeps.
#include "BounceWatcher.h"

#include <algorithm>
#include <set>
#include <vector>

namespace kestrelix
{
namespace
{
    // Whether the record under info's key was written for this very file.
    // Inode numbers are reused, so the device and the creation time must
    // agree; where the file system keeps no creation time, the modification
    // time stands in: a file written to after its record is not that record's
    // file. Records of older versions hold no modification time and still read.
    template <typename Get>
    bool isRecordOf (const BounceFileInfo& info, Get&& get)
    {
        const auto key = info.key();
        if (get (key + ".dev") != juce::String (info.device) || get (key + ".birth") != info.birthText())
            return false;
        if (info.hasBirth)
            return true;
        const auto modified = get (key + ".modified");
        return modified.isEmpty() || modified == juce::String (info.modifiedNs);
    }

    // "f" and digits: the key of a file's records.
    juce::String recordKeyOf (const juce::String& name)
    {
        const auto key = name.upToFirstOccurrenceOf (".", false, false);
        const bool isKey = key.length() > 1 && key.length() < name.length() && key[0] == 'f'
                           && key.substring (1).containsOnly ("0123456789");
        return isKey ? key : juce::String();
    }
} // namespace

juce::String BounceWatcher::recordOf (const BounceFileInfo& info, const char* field) const
{
    if (! isRecordOf (info, [this] (const juce::String& name)
                      { return stateFile.getValue (name); }))
        return {};
    return stateFile.getValue (info.key() + "." + field);
}

void BounceWatcher::writeRecord (const BounceFileInfo& info, const std::map<juce::String, juce::String>& fields,
                                 bool countSent)
{
    const auto key = info.key();
    const auto writtenAt = juce::String (juce::Time::currentTimeMillis());

    stateFile.write ([&] (SettingsFile::Values& values)
                     {
                         const auto get = [&values] (const juce::String& name)
                         {
                             const auto found = values.find (name);
                             return found != values.end() ? found->second : juce::String();
                         };
                         if (! isRecordOf (info, get))
                         {
                             // Left by an earlier file with this inode: none of it is this file's.
                             const auto prefix = key + ".";
                             for (auto it = values.lower_bound (prefix);
                                  it != values.end() && it->first.startsWith (prefix);)
                                 it = values.erase (it);
                         }
                         values[key + ".dev"] = juce::String (info.device);
                         values[key + ".birth"] = info.birthText();
                         // The file as it was: tells it apart without a creation
                         // time, and shows whether a given-up file changed since.
                         values[key + ".size"] = juce::String (info.size);
                         values[key + ".modified"] = juce::String (info.modifiedNs);
                         values[key + ".at"] = writtenAt;
                         for (const auto& [field, value] : fields)
                             values[key + "." + field] = value;
                         // With the record in one write: a file is counted exactly when it is done.
                         if (countSent)
                             values["sentCount"] = juce::String (values["sentCount"].getIntValue() + 1);
                         trimRecords (values, key); });
}

void BounceWatcher::trimRecords (SettingsFile::Values& values, const juce::String& writtenKey) const
{
    // When each file's record was last written; older versions wrote no time (0).
    std::map<juce::String, juce::int64> writtenAtOf;
    for (const auto& [name, value] : values)
    {
        const auto key = recordKeyOf (name);
        if (key.isEmpty())
            continue;
        auto& at = writtenAtOf[key];
        if (name.endsWith (".at"))
            at = value.getLargeIntValue();
    }
    if ((int) writtenAtOf.size() <= maxRecords || ! bouncedFolder().isDirectory())
        return;

    // A file still in "Bounced" (or on its way) needs its record.
    std::set<juce::String> needed { writtenKey };
    for (const auto& item : queue)
        needed.insert (item.first);
    if (flight.active)
        needed.insert (flight.key);
    for (const auto& file : BounceFiles::regularFilesIn (bouncedFolder()))
    {
        BounceFileInfo info;
        if (BounceFiles::look (file, info))
            needed.insert (info.key());
    }

    std::vector<std::pair<juce::int64, juce::String>> oldestFirst;
    for (const auto& [key, at] : writtenAtOf)
        if (needed.count (key) == 0)
            oldestFirst.emplace_back (at, key);
    std::sort (oldestFirst.begin(), oldestFirst.end());

    const auto excess = (size_t) ((int) writtenAtOf.size() - recordsAfterTrim);
    oldestFirst.resize (std::min (excess, oldestFirst.size()));
    for (const auto& item : oldestFirst)
    {
        const auto prefix = item.second + ".";
        for (auto it = values.lower_bound (prefix); it != values.end() && it->first.startsWith (prefix);)
            it = values.erase (it);
    }
}
} // namespace kestrelix
