#pragma once
// Windows process starts beyond process.h: creation flags, captured output and one-string command lines.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pellwick::platform::win32 {

// The command line Windows programs split back into `args`: an argument with a space or a tab (or an
// empty one) stands in double quotes; quotes and the backslashes before them are escaped.
std::wstring command_line(const std::vector<std::wstring>& args);

// A program named without a folder, looked for in the folders of PATH (with ".exe" when it has no
// extension); anything else, or a name not found there, comes back unchanged.
std::wstring find_on_path(const std::wstring& program);

struct CapturedRun {
    DWORD exit_code = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs args[0] (found by find_on_path) with the arguments, capturing both outputs, and waits up to
// `limit`. Throws WindowsError when it can't be started, or when the limit passes (the program is then
// stopped; code WAIT_TIMEOUT).
CapturedRun run_captured(const std::vector<std::wstring>& args, DWORD creation_flags,
                         std::chrono::milliseconds limit, const std::string& input = {});

// Starts a program and returns once the process exists; inherits no handles and is never waited for.
// An empty working folder or environment means this process's own.
void start_process(const std::vector<std::wstring>& args, const std::filesystem::path& working_dir,
                   const std::map<std::wstring, std::wstring>& environment, DWORD creation_flags);

// Starts one command line exactly as given (Windows finds the program by its usual search), with this
// process's environment, no inherited handles, in `working_dir` (this process's own when empty).
// Never waited for.
void start_command_line(const std::wstring& command_line, DWORD creation_flags,
                        const std::filesystem::path& working_dir = {});

// This process's environment, names as they stand.
std::map<std::wstring, std::wstring> environment();

}  // namespace pellwick::platform::win32
