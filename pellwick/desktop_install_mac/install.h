#pragma once
// Installing the bundle into an Applications folder, updating it, and uninstalling it to the Trash.
#include <filesystem>
#include <vector>

namespace pellwick::desktop_install_mac {

// Offers to move (or update) the running bundle into an Applications folder and starts the installed
// copy. `running_elsewhere`: another copy holds the single-instance lock. True when this process should
// end now; false when the program runs on from where it lies.
bool install_and_launch(bool running_elsewhere);

// Takes the program's tiles off the Dock, signs the user out on this Mac and hands the installed (else
// the running) bundle to the Finder for the Trash, then tells the user whether the Finder moved it.
// `quiet`: no dialog at all. True when the uninstall went ahead (the bundle was handed over, whatever the
// Finder made of it); false when there was nothing to uninstall or the user cancelled.
bool uninstall(bool quiet = false);

namespace detail {
// What makes up the saved sign-in and server choice, below the home folder's Library, in removal order.
std::vector<std::filesystem::path> sign_in_paths();
// Removes the sign-in paths; a link to a folder is left alone, and no failure is reported.
void forget_sign_in();
}  // namespace detail

}  // namespace pellwick::desktop_install_mac
