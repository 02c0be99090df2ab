/*
 * Resolves the user's home folder and per-user data folder from environment variables, with the
 * system's own record of the user as the last source. app_data_folder builds on home_folder
 * wherever its own variable is unset, so both follow the same order of fallbacks.
 */
#include "pellwick/platform/user_folders.h"

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include "pellwick/platform/unique_handle.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace pellwick::platform {
namespace {

// A variable that is set and not empty, read as wide text on Windows so no name is mangled.
std::optional<std::filesystem::path> variable(const char* name) {
#ifdef _WIN32
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    // A variable that is set but empty counts as unset, so the caller moves on to its next
    // fallback.
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path home_folder(Os os) {
    if (os == Os::windows) {
        if (auto profile = variable("USERPROFILE")) return *profile;
        auto drive = variable("HOMEDRIVE");
        auto path = variable("HOMEPATH");
        // The two are joined by plain concatenation of their native strings: C: and \Users\me give
        // C:\Users\me.
        if (drive && path) return std::filesystem::path(drive->native() + path->native());
#ifdef _WIN32
        using KnownFolder = unique_handle<wchar_t, CoTaskMemFree>;
        wchar_t* found = nullptr;
        const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &found);
        // Ownership is taken before the result is tested, so CoTaskMemFree releases the string on
        // every path out of this block.
        const KnownFolder owned(found);
        if (SUCCEEDED(result) && owned) return owned.get();
#endif
    }
    // Reached on every OS, Windows included once its own variables and the known folder have given
    // nothing.
    if (auto home = variable("HOME")) return *home;
#ifndef _WIN32
    // Outside Windows, the password database entry for the real user ID is the last source.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
#endif
    return {};
}

std::filesystem::path app_data_folder(Os os) {
    switch (os) {
        case Os::windows:
            if (auto app_data = variable("APPDATA")) return *app_data;
            return home_folder(os) / "AppData" / "Roaming";
        case Os::mac:
            return home_folder(os) / "Library" / "Application Support";
        case Os::linux:
            break;
    }
    if (auto xdg = variable("XDG_DATA_HOME")) return *xdg;
    return home_folder(os) / ".local" / "share";
}

}  // namespace pellwick::platform
