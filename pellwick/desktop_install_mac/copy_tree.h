#pragma once
// Copying an application bundle the way the system's own copy would keep it working.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pellwick::desktop_install_mac::detail {

// Copies the folder `from` to `to`, which must not exist. Folders are made anew, regular files get
// their content, and both keep their permission bits, file flags and access and modification times;
// symbolic links are made anew with the same target text, never followed. Extended attributes stay
// behind. An entry that fails does not stop the others: the answer names every failure ("reason: path"),
// and is empty when all went well.
std::vector<std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the path and everything below it, a copy made by copy_tree included: read-only folders and
// locking file flags are undone first. Answers the first failure.
std::error_code remove_tree(const std::filesystem::path& path);
// The same, going on past whatever can't be removed.
void remove_tree_best_effort(const std::filesystem::path& path);

}  // namespace pellwick::desktop_install_mac::detail
