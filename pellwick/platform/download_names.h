#pragma once
// Where a download is saved: the server's suggested name made safe for every system's file names, written
// under a temporary name and given the first free name when complete, so that no file is ever replaced
// and a cut download never stands under the real name.
#include <filesystem>
#include <string>
#include <string_view>

namespace pellwick::platform {

// The suggested name as a file name of its own: the last path part only, without control characters,
// characters that some system forbids, leading dots (no hidden files) or trailing dots and spaces, and not a
// name that Windows keeps for devices. "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The n-th candidate for a name: the name itself, then "report (1).pdf", "report (2).pdf", ...
std::string numbered_name(const std::string& name, int n);

// A temporary name in the folder for the download of `name` while it is written: hidden, and free now.
std::filesystem::path temporary_download_path(const std::filesystem::path& folder, const std::string& name);

// Gives the finished temporary file the first free numbered name in the folder, never replacing a file
// (a name taken meanwhile, by another download or program, moves on to the next). Answers the file's
// path; throws std::filesystem::filesystem_error when it can't be moved.
std::filesystem::path move_to_free_name(const std::filesystem::path& temporary, const std::filesystem::path& folder,
                                        const std::string& name);

}  // namespace pellwick::platform
