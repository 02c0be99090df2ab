#include "pellwick/desktop_install/locations.h"

#include "pellwick/desktop_install/constants.h"
#include "pellwick/platform/user_folders.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace {
constexpr platform::Os WINDOWS = platform::Os::windows;
}  // namespace

std::filesystem::path data_dir() { return platform::app_data_folder(WINDOWS) / detail::DATA_DIR_NAME; }

std::filesystem::path install_dir() {
    auto local = platform::win32::environment_variable(L"LOCALAPPDATA");
    std::filesystem::path base =
        local ? std::filesystem::path(*local) : platform::home_folder(WINDOWS) / L"AppData" / L"Local";
    return base / L"Programs" / L"VelmoraTallyfold";
}

std::filesystem::path installed_exe() { return install_dir() / EXE_NAME; }

}  // namespace pellwick::desktop_install
