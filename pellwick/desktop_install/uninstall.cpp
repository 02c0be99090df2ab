#include "pellwick/desktop_install/uninstall.h"

#include <windows.h>

#include <fstream>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/dialogs.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/shortcuts.h"
#include "pellwick/desktop_install/sign_in.h"
#include "pellwick/platform/process_win32.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace {

std::wstring in_quotes(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

void write_signed_out_mark() {
    std::error_code error;
    std::filesystem::create_directories(data_dir(), error);
    if (error) return;
    std::ofstream(detail::signed_out_mark(), std::ios::binary | std::ios::trunc) << "1";
}

std::filesystem::path system_dir() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(folder, length))
                                           : std::filesystem::path();
}

platform::win32::unique_handle& held_mark() {
    static platform::win32::unique_handle mark;
    return mark;
}

// Created with delete-on-close and never closed by hand: the system closes it, and so deletes the
// file, when this process ends.
void hold_uninstaller_mark() {
    HANDLE mark =
        CreateFileW(detail::uninstaller_mark().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (mark != INVALID_HANDLE_VALUE) held_mark().reset(mark);
}

}  // namespace

namespace detail {

std::wstring cleanup_command(const std::filesystem::path& install_folder,
                             const std::filesystem::path& uninstaller_mark,
                             const std::filesystem::path& data_folder) {
    // "/d": the user's own cmd AutoRun has no business in here. The loop's body is one plain command: cmd implementations disagree on "&" and nested brackets there.
    std::wstring command = L"cmd /d /c ping 127.0.0.1 -n 3 > nul & (for /l %i in (1,1," +
                           std::to_wstring(CLEANUP_WAITS) + L") do @if exist " + in_quotes(uninstaller_mark) +
                           L" ping 127.0.0.1 -n 2 > nul) & rmdir /s /q " + in_quotes(install_folder);
    for (auto part : SIGN_IN_PARTS) {
        const auto entry = data_folder / part;
        command += L" & (if exist " + in_quotes(entry.wstring() + L"\\*") + L" (rmdir /s /q " +
                   in_quotes(entry) + L") else (del /f /q " + in_quotes(entry) + L"))";
    }
    return command;
}

std::filesystem::path uninstaller_mark() { return install_dir() / L"VelmoraTallyfold.uninstalling"; }

void release_uninstaller_mark() { held_mark().reset(); }

}  // namespace detail

void uninstall() {
    const bool quiet = platform::run_context().has_arg("--quiet");
    if (app_running(MUTEX_NAME)) {
        if (!quiet) tell("Velmora Tallyfold is open. Close it first, then uninstall it again.");
        return;
    }
    if (!quiet && !ask("Uninstall Velmora Tallyfold?\n\nYou'll be signed out on this computer. Your chats, "
                       "connected apps and settings stay in your account.")) {
        return;
    }

    for (const auto& shortcut : shortcut_paths()) DeleteFileW(shortcut.c_str());
    // Without PowerShell pins can't be read: the rest still goes.
    try {
        remove_pins(installed_exe());
    } catch (const std::exception&) {
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY).c_str());

    write_signed_out_mark();
    if (forget_sign_in()) DeleteFileW(detail::signed_out_mark().c_str());

    hold_uninstaller_mark();
    try {
        // Not in the uninstaller's working folder: that may be the install folder, which a process's
        // current folder keeps from being removed.
        platform::win32::start_command_line(
            detail::cleanup_command(install_dir(), detail::uninstaller_mark(), data_dir()),
            detail::NO_WINDOW | DETACHED_PROCESS, system_dir());
    } catch (const std::exception&) {
        if (!quiet)
            tell("Velmora Tallyfold was uninstalled, but its folder couldn't be removed. You can delete it "
                 "yourself:\n" +
                 platform::win32::narrow(install_dir().wstring()));
        return;
    }
    if (!quiet) tell("Velmora Tallyfold was uninstalled.");
}

}  // namespace pellwick::desktop_install
