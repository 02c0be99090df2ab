#include "pellwick/desktop_install_mac/install.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "pellwick/desktop_install_mac/commands.h"
#include "pellwick/desktop_install_mac/copy_tree.h"
#include "pellwick/desktop_install_mac/dialogs.h"
#include "pellwick/desktop_install_mac/dock.h"
#include "pellwick/desktop_install_mac/locations.h"
#include "pellwick/platform/process.h"

namespace pellwick::desktop_install_mac {
namespace fs = std::filesystem;
namespace {

// A failure of the guarded install steps, told to the user as it stands.
struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void fail_on(const std::error_code& error, const fs::path& path) {
    if (error) throw InstallError(error.message() + ": " + path.string());
}

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

fs::path choose_target(const std::optional<fs::path>& installed) {
    const auto targets = detail::install_targets();
    fs::path target = installed ? *installed : targets[0];
    // Without the right to write beside it, the user's own Applications folder takes the copy.
    if (!writable_folder(target.parent_path())) target = targets[1];
    return target;
}

// Puts a copy of the bundle at the target through a staging copy beside it; throws InstallError.
void copy_into_place(const fs::path& bundle, const fs::path& target) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fail_on(error, target.parent_path());

    const fs::path staging = target.parent_path() / (target.filename().string() + ".new");
    detail::remove_tree_best_effort(staging);
    const auto failures = detail::copy_tree(bundle, staging);
    if (!failures.empty()) {
        std::string text;
        for (const auto& entry : failures) text += (text.empty() ? "" : "; ") + entry;
        throw InstallError(text);
    }

    if (fs::exists(fs::symlink_status(target, error))) fail_on(detail::remove_tree(target), target);
    fs::rename(staging, target, error);
    fail_on(error, target);

    try {
        detail::run_command("xattr", {"-dr", "com.apple.quarantine", target.string()});
    } catch (const std::system_error& start_failure) {
        throw InstallError(start_failure.what());
    }
}

void start_installed_copy(const fs::path& target) {
    try {
        platform::start_detached("open", {"-n", target.string()}, {}, platform::clean_launch_environment());
    } catch (const std::system_error&) {
        // The copy is in place; the user can open it from there.
    }
}

// Hands the bundle to the Finder for the Trash; true when the Finder did it. osascript ends with a
// failure status when the Finder answers with an error (a bundle on a read-only disk image, say).
bool move_to_trash(const fs::path& bundle) {
    const auto result =
        detail::run_command("osascript", {"-e", "tell application \"Finder\" to delete POSIX file " +
                                                    detail::applescript_string(bundle.string())});
    return result.exit_code == 0;
}

}  // namespace

namespace detail {

std::vector<fs::path> sign_in_paths() {
    const fs::path library = home_folder() / "Library";
    const fs::path data = library / "Application Support" / "VelmoraTallyfold";
    const std::string id(BUNDLE_ID);
    return {data / "webview",        data / "server.txt",
            library / "WebKit" / id, library / "HTTPStorages" / id,
            library / "Caches" / id, library / "Cookies" / (id + ".binarycookies")};
}

void forget_sign_in() {
    for (const auto& path : sign_in_paths()) {
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            remove_tree_best_effort(path);
        } else if (fs::is_symlink(status) && fs::is_directory(path, error)) {
            continue;  // a link to a folder: what it leads to is not ours
        } else {
            fs::remove(path, error);
        }
    }
}

}  // namespace detail

bool install_and_launch(bool running_elsewhere) {
    const auto bundle = running_bundle();
    if (!bundle) return false;
    const auto installed = installed_bundle();

    const bool answered_yes =
        installed
            ? detail::ask("Update the installed Velmora Tallyfold to this version?", "Update", "Not Now")
            : detail::ask(
                  "Move Velmora Tallyfold to your Applications folder? It then shows in Launchpad "
                  "and Spotlight, and you can delete this download.",
                  "Move to Applications", "Not Now");
    if (!answered_yes) return false;

    if (running_elsewhere) {
        detail::tell("Velmora Tallyfold is open. Quit it first, then open this copy again to update it.");
        return true;
    }

    const fs::path target = choose_target(installed);
    try {
        copy_into_place(*bundle, target);
    } catch (const InstallError& error) {
        detail::tell("Couldn't install: " + std::string(error.what()));
        return false;
    }

    if (!installed && detail::ask("Add Velmora Tallyfold to the Dock?", "Add to Dock", "No Thanks")) {
        detail::dock_add(target);
    }
    start_installed_copy(target);
    return true;
}

bool uninstall(bool quiet) {
    auto bundle = installed_bundle();
    if (!bundle) bundle = running_bundle();
    if (!bundle) return false;

    if (!quiet && !detail::ask("Uninstall Velmora Tallyfold? You'll be signed out on this Mac. Your chats, "
                               "connected apps and settings stay in your account.",
                               "Uninstall", "Cancel")) {
        return false;
    }
    detail::dock_remove(*bundle);
    detail::forget_sign_in();
    const bool trashed = move_to_trash(*bundle);
    if (!quiet) {
        detail::tell(trashed ? "Velmora Tallyfold was moved to the Trash."
                             : "Couldn't move " + bundle->string() +
                                   " to the Trash. You're signed out on this Mac; move it to the Trash "
                                   "yourself to finish uninstalling.");
    }
    return true;
}

}  // namespace pellwick::desktop_install_mac
