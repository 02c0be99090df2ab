/*
 * Installs or updates the running executable in the per-user install folder and then starts it.
 * install_and_launch first checks the single-instance mutex, waiting for it only after an update.
 * It then calls detail::reset_sign_in where needed, copies the file through copy_into_place, drops
 * the web mark, makes shortcuts and registers the app. Every failure ends up in a message box to
 * the user and is not passed on to the caller.
 */
#include "pellwick/desktop_install/install.h"

#include <algorithm>
#include <thread>

#include "pellwick/desktop_install/dialogs.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/registration.h"
#include "pellwick/desktop_install/shortcuts.h"
#include "pellwick/desktop_install/sign_in.h"
#include "pellwick/platform/run_context.h"

namespace pellwick::desktop_install {
namespace win32 = platform::win32;
using std::chrono::steady_clock;

// The base gets the cause's code, so code() matches the cause, while what() returns the cause's
// own text; that is why the base's message can stay empty.
StillLocked::StillLocked(const win32::WindowsError& cause)
    : win32::WindowsError(static_cast<DWORD>(cause.code().value()), ""), cause_(cause) {}

namespace {

// Compares the error's code with each code in detail::IN_USE; any other code, such as a missing
// file, counts as not in use.
bool in_use(const std::system_error& error) {
    const auto code = static_cast<DWORD>(error.code().value());
    return std::find(detail::IN_USE.begin(), detail::IN_USE.end(), code) != detail::IN_USE.end();
}

// A missing path and a folder at that path both count as no file, so either case is treated as a
// first install.
bool exists_as_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Waits, with "--after-update", for the old window's process to end; true when it still runs.
bool app_still_open(std::string_view mutex_name) {
    // Only a start with --after-update waits, because the updating process ends only shortly after
    // it launches this one. It checks every half second for at most 20 s, and the final check
    // below decides.
    if (platform::run_context().has_arg("--after-update")) {
        const auto deadline = steady_clock::now() + std::chrono::seconds(20);
        while (app_running(mutex_name) && steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return app_running(mutex_name);
}

}  // namespace

namespace detail {

void copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::chrono::duration<double> wait) {
    // replace_extension swaps .exe for .exe.new, so app.exe is staged as app.exe.new in the same
    // folder, and the rename below stays on one volume.
    auto staging = target;
    staging.replace_extension(L".exe.new");
    // The deadline is fixed once, so with the default 30 s the last attempt starts at most about
    // 30 s after the first, plus one sleep.
    const auto deadline = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(wait);
    for (;;) {
        try {
            // The code is read before the text is built, which may reset it: an in-use code that is lost
            // would not be tried again.
            if (!CopyFileW(source.c_str(), staging.c_str(), FALSE)) {
                const DWORD code = GetLastError();
                throw win32::error(code, "Can't copy " + win32::narrow(source.wstring()) + " to " +
                                             win32::narrow(staging.wstring()));
            }
            // Replacing by rename leaves the old target intact when this fails; the leftover
            // staging file is overwritten on the next try, since CopyFileW is allowed to replace
            // it.
            if (!MoveFileExW(staging.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                const DWORD code = GetLastError();
                throw win32::error(code, "Can't replace " + win32::narrow(target.wstring()));
            }
            return;
        } catch (const win32::WindowsError& error) {
            // Other codes end the loop at once; an in-use code past the deadline becomes
            // StillLocked, so the caller can tell it apart.
            if (!in_use(error)) throw;
            if (steady_clock::now() >= deadline) throw StillLocked(error);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void drop_web_mark(const std::filesystem::path& target) {
    // Names the Zone.Identifier alternate data stream; the result is ignored, so a file without
    // that stream is fine.
    DeleteFileW((target.wstring() + L":Zone.Identifier").c_str());
}

}  // namespace detail

void install_and_launch(std::string_view mutex_name) {
    const auto target = installed_exe();
    // Whether the target already exists picks the message wording below and decides whether the
    // sign-in may be kept.
    const bool updating = exists_as_file(target);

    if (app_still_open(mutex_name)) {
        tell(updating ? "Velmora Tallyfold is open. Close it first, then run this file again to update it."
                      : "Velmora Tallyfold is open. Close it first, then run this file again to install it.");
        return;
    }

    // A first install, an install over a copy whose entry is gone, and an unfinished sign-out all start
    // signed out.
    if (!updating || !registered() ||
        GetFileAttributesW(detail::signed_out_mark().c_str()) != INVALID_FILE_ATTRIBUTES)
        detail::reset_sign_in();

    // The order matters: the exe must be in place before shortcuts and the registry entry refer to
    // it, and register_app reads the copied file's size and date.
    try {
        std::filesystem::create_directories(target.parent_path());
        detail::copy_into_place(platform::run_context().executable, target);
        detail::drop_web_mark(target);
        make_shortcuts(target);
        register_app(target);
    } catch (const StillLocked&) {
        tell(
            "Couldn't install Velmora Tallyfold: Windows or your antivirus is still checking the file.\n\n"
            "Wait a few seconds and run it again.",
            true);
        return;
    } catch (const std::exception& error) {
        tell(std::string("Couldn't install Velmora Tallyfold:\n") + error.what(), true);
        return;
    }

    // A launch failure comes after a complete install, so it is reported on its own and nothing is
    // undone.
    try {
        launch(target);
    } catch (const std::exception& error) {
        tell(std::string("Velmora Tallyfold was installed, but couldn't be started:\n") + error.what(), true);
    }
}

}  // namespace pellwick::desktop_install
