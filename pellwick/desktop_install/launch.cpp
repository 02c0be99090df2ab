/*
 * Decides whether the running copy must install itself by comparing the resolved paths of the
 * running and installed executables. It also checks for a running instance through its named
 * mutex, and starts PowerShell or the installed program. final_path resolves the part of a path
 * that exists and keeps the rest as written, so the comparison works before the first install.
 */
#include "pellwick/desktop_install/launch.h"

#include <windows.h>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/process_win32.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace win32 = platform::win32;

namespace detail {

std::filesystem::path final_path(const std::filesystem::path& path) {
    auto absolute = std::filesystem::absolute(path);
    std::filesystem::path existing = absolute, tail;
    // Walks up from the full path until a prefix opens, gathering the missing names in tail; with
    // only C:\A existing, C:\A\B\c.exe becomes resolved C:\A followed by B\c.exe.
    for (;;) {
        // Access 0 with backup semantics opens folders as well as files and asks for no read
        // rights.
        win32::unique_handle handle(CreateFileW(existing.c_str(), 0,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // Read at once, before anything else can reset it.
        const DWORD code = GetLastError();
        if (handle) {
            // 32768 wide characters covers the longest extended path; a result that fills the
            // buffer is treated as failure.
            std::wstring buffer(32768, L'\0');
            DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
            if (length == 0 || length >= buffer.size()) throw win32::last_error("Can't resolve a path");
            buffer.resize(length);
            return tail.empty() ? std::filesystem::path(buffer) : std::filesystem::path(buffer) / tail;
        }
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            throw win32::error(code, "Can't open a path");
        // A root that can't be opened ends the walk instead of looping forever.
        if (!existing.has_relative_path()) throw win32::error(code, "Can't resolve a path");
        tail = tail.empty() ? existing.filename() : existing.filename() / tail;
        existing = existing.parent_path();
    }
}

}  // namespace detail

bool needs_install() {
    const auto& context = platform::run_context();
    if (context.os != platform::Os::windows || !context.packaged || context.has_arg("--portable"))
        return false;
    try {
        const auto running = detail::final_path(context.executable).wstring();
        const auto installed = detail::final_path(installed_exe()).wstring();
        // Compares ordinally and ignoring case; equal paths mean the program already runs from the
        // install folder.
        return CompareStringOrdinal(running.c_str(), -1, installed.c_str(), -1, TRUE) != CSTR_EQUAL;
    } catch (const std::exception&) {
        // When either path can't be resolved, installing is the answer.
        return true;
    }
}

bool app_running(std::string_view mutex_name) {
    const std::wstring name = win32::widen(mutex_name);
    // SYNCHRONIZE access only tests that the mutex exists; the handle closes at the end of scope
    // without waiting on it.
    win32::unique_handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    return static_cast<bool>(mutex);
}

void powershell(const std::string& script) {
    win32::run_captured(
        {L"powershell", L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-Command", win32::widen(script)},
        detail::NO_WINDOW, std::chrono::seconds(60));
}

void launch(const std::filesystem::path& target, const std::vector<std::string>& args) {
    platform::start_detached(target, args, target.parent_path(), platform::clean_launch_environment());
}

}  // namespace pellwick::desktop_install
