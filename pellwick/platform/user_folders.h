#pragma once
// Where each platform keeps a user's files: the home folder and the folder for per-user application data.
// The shell and both installers find the data folder below the same parent through here. Nothing is created.
#include <filesystem>

#include "pellwick/platform/run_context.h"

namespace pellwick::platform {

// The user's home folder. Windows: USERPROFILE, else HOMEDRIVE and HOMEPATH together, else the system's
// profile folder; elsewhere HOME, else the user database. Empty when none of these says.
std::filesystem::path home_folder(Os os);
// The parent of per-user application data: APPDATA or «home»\AppData\Roaming on Windows,
// «home»/Library/Application Support on macOS, XDG_DATA_HOME or «home»/.local/share elsewhere.
// A variable that is unset or empty counts as absent.
std::filesystem::path app_data_folder(Os os);

}  // namespace pellwick::platform
