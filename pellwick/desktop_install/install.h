#pragma once
// Installing the running copy for the current user, or updating the installed one, then starting it.
#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {

// Copies this executable over the installed one, wires it into Windows and starts it. A refusal (the
// app is open) or a failure is told to the user. `mutex_name` is the single-instance mutex.
void install_and_launch(std::string_view mutex_name);

// The file stayed in use for the whole wait. Carries the last in-use failure's code and text.
class StillLocked : public platform::win32::WindowsError {
  public:
    explicit StillLocked(const platform::win32::WindowsError& cause);
    const char* what() const noexcept override { return cause_.what(); }
    const platform::win32::WindowsError& cause() const { return cause_; }

  private:
    platform::win32::WindowsError cause_;
};

namespace detail {
// Codes of a file that someone else holds: a virus scanner checking a fresh download, or the previous
// copy of the program still closing. Copies failing with them are tried again.
inline constexpr std::array<DWORD, 3> IN_USE = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                                ERROR_LOCK_VIOLATION};

// Copies `source` with its metadata to «target».new and renames that over `target` in one step, trying
// again every second while the files are in use, up to `wait`. Throws StillLocked after the wait, and
// any other failure at once.
void copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::chrono::duration<double> wait = std::chrono::seconds(30));
// Deletes the "downloaded from the internet" stream of the file, so that Windows doesn't ask for
// confirmation at every start; failures are ignored.
void drop_web_mark(const std::filesystem::path& target);
}  // namespace detail

}  // namespace pellwick::desktop_install
