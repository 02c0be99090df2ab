#pragma once
// Whether this copy must install itself, whether the app runs, and starting other programs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick::desktop_install {

// True when the packaged Windows build runs from anywhere but the install folder (and not "--portable").
bool needs_install();
// True when a mutex of that name exists and could be opened; never waits on it.
bool app_running(std::string_view mutex_name);
// Runs a script with "powershell", output dropped, for at most 60 s. Throws when PowerShell can't be
// started or runs past the limit.
void powershell(const std::string& script);
// Starts `target` with `args` in the target's folder with the clean launch environment; never waits.
// Throws when the process can't be created.
void launch(const std::filesystem::path& target, const std::vector<std::string>& args = {});

namespace detail {
// The path as the file system reports it (case, long names, links resolved); a tail that doesn't exist
// yet is kept as written. Throws std::system_error when resolving fails.
std::filesystem::path final_path(const std::filesystem::path& path);
}  // namespace detail

}  // namespace pellwick::desktop_install
