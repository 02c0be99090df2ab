/*
 * Builds the data and install paths from environment variables, falling back to the profile folder
 * when a variable gives nothing, and the profile folder itself from USERPROFILE or the shell.
 */
#include "pellwick/desktop_install/locations.h"

#include <shlobj.h>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace detail {

std::filesystem::path home_dir() {
    if (auto profile = platform::win32::environment_variable(L"USERPROFILE")) return *profile;
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path);
    // Takes ownership at once, so CoTaskMemFree runs even when the call failed.
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(path);
    // When both sources fail the result is empty, so the callers' paths come out relative, such as
    // AppData\Roaming.
    return SUCCEEDED(result) && path ? std::filesystem::path(path) : std::filesystem::path();
}

std::filesystem::path roaming_dir() {
    if (auto appdata = platform::win32::environment_variable(L"APPDATA")) return *appdata;
    return home_dir() / L"AppData" / L"Roaming";
}

}  // namespace detail

std::filesystem::path data_dir() { return detail::roaming_dir() / detail::DATA_DIR_NAME; }

std::filesystem::path install_dir() {
    auto local = platform::win32::environment_variable(L"LOCALAPPDATA");
    std::filesystem::path base =
        local ? std::filesystem::path(*local) : detail::home_dir() / L"AppData" / L"Local";
    return base / L"Programs" / L"VelmoraTallyfold";
}

std::filesystem::path installed_exe() { return install_dir() / EXE_NAME; }

}  // namespace pellwick::desktop_install
