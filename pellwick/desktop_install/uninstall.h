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
// It first waits, about two seconds and then while `uninstaller_mark` exists (for at most about ten
// minutes), so that the folder goes only after the uninstaller, whose running file is in it, has ended.
std::wstring cleanup_command(const std::filesystem::path& install_folder,
                             const std::filesystem::path& uninstaller_mark,
                             const std::filesystem::path& data_folder);
// How many one-second pauses the cleanup waits for the mark at most.
inline constexpr int CLEANUP_WAITS = 600;
// A file in the install folder that exists exactly as long as the uninstaller's process: Windows
// deletes it when the process ends, however it ends.
std::filesystem::path uninstaller_mark();
// Lets go of the mark as the uninstaller's end does (for an uninstall run inside a test).
void release_uninstaller_mark();
}  // namespace detail

}  // namespace pellwick::desktop_install
