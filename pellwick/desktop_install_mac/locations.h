#pragma once
// Where the program's application bundle lies on macOS: the running bundle, the install targets and
// the installed copy, and whether this run must offer to install.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pellwick::desktop_install_mac {

inline constexpr std::string_view APP_NAME = "Velmora Tallyfold";
inline constexpr std::string_view BUNDLE_NAME = "VelmoraTallyfold.app";
// The identifier the bundle carries; the web engine keeps its data under it.
inline constexpr std::string_view BUNDLE_ID = "com.dovivevovaz.tallyfold";

// The bundle that holds this process's executable, in a packaged macOS build only.
std::optional<std::filesystem::path> running_bundle();
// The first install target that is a folder (a link to a folder counts).
std::optional<std::filesystem::path> installed_bundle();
// True when this run comes from a bundle outside an Applications folder and is not portable.
bool needs_install();

namespace detail {
// The system's Applications folder, "/Applications". Tests point it at a folder of their own.
std::filesystem::path& system_applications();
// Where a copy is installed, in order of preference: the system's, then the user's Applications.
std::vector<std::filesystem::path> install_targets();
}  // namespace detail

}  // namespace pellwick::desktop_install_mac
