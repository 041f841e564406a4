// The helper is built without a bounce watcher for now: no folder is watched.
// The watcher's own sources replace this factory.
#include "BounceHook.h"

namespace kestrelix
{
std::unique_ptr<BounceHook> makeBounceWatcher (ListenLaterClient&, SettingsFile&)
{
    return nullptr;
}
} // namespace kestrelix
