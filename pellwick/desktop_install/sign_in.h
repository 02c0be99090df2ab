#pragma once
// The saved sign-in (the window's browser profile, the chosen server address, the lock file) and how
// it is forgotten, which signs the user out on this computer.
#include <chrono>
#include <filesystem>

namespace pellwick::desktop_install {

// Removes the saved sign-in's entries from the data folder, trying again every 0.5 s until `wait` has
// passed: the window's browser processes can hold the profile for a few seconds after it closed.
// True when all entries are gone.
bool forget_sign_in(std::chrono::duration<double> wait = std::chrono::seconds(10));

namespace detail {
// The file that marks an unfinished sign-out, in the data folder.
std::filesystem::path signed_out_mark();
// Forgets the saved sign-in and, when that succeeded, deletes the mark.
void reset_sign_in();
}  // namespace detail

}  // namespace pellwick::desktop_install
