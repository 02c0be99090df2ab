#pragma once
// Where the program's per-user data and its installed copy live. Nothing here creates a folder.
#include <filesystem>

namespace pellwick::desktop_install {

// «APPDATA»\VelmoraTallyfold, or below the profile folder when APPDATA is unset or empty.
std::filesystem::path data_dir();
// «LOCALAPPDATA»\Programs\VelmoraTallyfold, or below the profile folder likewise.
std::filesystem::path install_dir();
// The installed executable in the install folder.
std::filesystem::path installed_exe();

}  // namespace pellwick::desktop_install
