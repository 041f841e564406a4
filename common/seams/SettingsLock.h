#pragma once

#include <cstdint>
#include <string>

namespace kestrelix
{
// An advisory lock on a file beside the settings, shared by every program
// that writes them, held for the lifetime of the object. Blocks until it is
// granted or cannot be had. Any thread.
class SettingsLock
{
public:
    SettingsLock (const std::string& lockFilePath, bool exclusive);
    ~SettingsLock();

    SettingsLock (const SettingsLock&) = delete;
    SettingsLock& operator= (const SettingsLock&) = delete;

    // False when the lock file could not be opened or locked.
    bool held() const noexcept { return handle >= 0; }

private:
    std::intptr_t handle = -1;
};
} // namespace kestrelix
