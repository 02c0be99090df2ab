#pragma once
// Removing the program for the current user, and signing the user out on this computer.
#include <filesystem>
#include <string>

namespace pellwick::desktop_install {

// Removes the shortcuts, the user's pins, the Apps-list entry and (through a delayed cleanup process)
// the install folder, and forgets the saved sign-in. With "--quiet" no message box shows. Does nothing
// while the app is open, or when the user declines.
void uninstall();

namespace detail {
// The detached cmd line that removes the install folder and, once more, the saved sign-in's entries.
// It first waits, bounded, until the installed executable can be deleted, that is until the
// uninstaller running it has ended, so the folder goes also when the uninstaller ends late.
std::wstring cleanup_command(const std::filesystem::path& install_folder, const std::filesystem::path& exe,
                             const std::filesystem::path& data_folder);
// How many one-second tries the cleanup makes to delete the executable: about ten minutes.
inline constexpr int CLEANUP_TRIES = 600;
}  // namespace detail

}  // namespace pellwick::desktop_install
