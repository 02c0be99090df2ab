#pragma once
// The entry in the system's list of installed apps (Settings, Apps), under HKEY_CURRENT_USER.
#include <filesystem>

namespace pellwick::desktop_install {

// True when the entry's key exists and can be opened for reading.
bool registered();
// Writes the entry's ten values for the installed executable `target`, replacing older ones.
// Throws std::system_error (with the Windows code) on the first failure; values set before it remain.
void register_app(const std::filesystem::path& target);

}  // namespace pellwick::desktop_install
