#pragma once
// Starting other programs (always with argument lists, never through a shell) and opening links.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellwick::platform {

struct RunResult {
    int exit_code = -1;  // -1 when the program could not be started or was stopped at the time limit
    std::string output;  // what it wrote to standard output
    bool timed_out = false;
    int start_error = 0;  // the system's error code when the program could not be started at all
};

// Runs a program found on PATH (or by path) with its arguments, feeds it `input` on standard input,
// and waits for it, up to `limit` when one is given; at the limit the program is killed. Its standard
// error is dropped.
RunResult run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = {},
                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts a program as an independent process that outlives this one, in `working_dir`, with exactly
// `environment`. Throws std::system_error when it can't be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir,
                    const std::map<std::string, std::string>& environment);

// This process's environment as a map.
std::map<std::string, std::string> current_environment();

// The environment for starting another copy of the program: this process's environment, cleaned of
// whatever the packaged build hands only to itself.
std::map<std::string, std::string> clean_launch_environment();

// Asks the system to open the link in the user's default browser; answers whether a browser took it.
bool open_in_browser(const std::string& url);

// Asks the system to show a folder of the program's own choosing (the download folder) in the file manager;
// answers whether one took it.
bool open_folder(const std::filesystem::path& folder);

}  // namespace pellwick::platform
