/*
 * Works out where bundles lie from the run context. running_bundle climbs from the executable to
 * its bundle. install_targets lists the system copy first and then the user's copy, and
 * installed_bundle picks the first of these that is a folder. needs_install compares the running
 * bundle's parent folder with both Applications folders.
 */
#include "pellwick/desktop_install_mac/locations.h"

#include <iterator>

#include "pellwick/platform/run_context.h"
#include "pellwick/platform/user_folders.h"

namespace pellwick::desktop_install_mac {
namespace fs = std::filesystem;

namespace detail {

fs::path& system_applications() {
    // A function-local static hands out a reference, so tests can reassign the folder before the
    // other functions read it.
    static fs::path folder = "/Applications";
    return folder;
}

std::vector<fs::path> install_targets() {
    return {system_applications() / BUNDLE_NAME, platform::home_folder(platform::Os::mac) / "Applications" / BUNDLE_NAME};
}

}  // namespace detail

std::optional<fs::path> running_bundle() {
    const auto& context = platform::run_context();
    if (context.os != platform::Os::mac || !context.packaged) return std::nullopt;
    std::error_code error;
    fs::path executable = fs::weakly_canonical(fs::absolute(context.executable, error), error);
    if (error) return std::nullopt;
    // «bundle»/Contents/MacOS/«executable»: the bundle is the third ancestor.
    const fs::path relative = executable.relative_path();
    // Fewer than four components cannot hold bundle/Contents/MacOS/executable: "/a/b" has two.
    if (std::distance(relative.begin(), relative.end()) < 4) return std::nullopt;
    fs::path candidate = executable.parent_path().parent_path().parent_path();
    const std::string name = candidate.filename().string();
    // At least one character must come before ".app", so a folder named just ".app" is refused.
    if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
    return candidate;
}

std::optional<fs::path> installed_bundle() {
    for (const auto& target : detail::install_targets()) {
        std::error_code error;
        if (fs::is_directory(target, error)) return target;
    }
    return std::nullopt;
}

bool needs_install() {
    const auto bundle = running_bundle();
    if (!bundle) return false;
    if (platform::run_context().has_arg("--portable")) return false;
    // The comparison is on path text, so a parent spelled differently from these two strings
    // counts as outside.
    const std::string parent = bundle->parent_path().string();
    return parent != detail::system_applications().string() &&
           parent != (platform::home_folder(platform::Os::mac) / "Applications").string();
}

}  // namespace pellwick::desktop_install_mac
