#pragma once
// The macOS programs the installer talks to (osascript, defaults, killall, xattr, open), found on PATH.
#include <string>
#include <vector>

#include "pellwick/platform/process.h"

namespace pellwick::desktop_install_mac::detail {

// Runs the program and waits for it. Throws std::system_error when the program can't be started at
// all; any other outcome is in the result for the caller to weigh.
platform::RunResult run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input = {});

}  // namespace pellwick::desktop_install_mac::detail
