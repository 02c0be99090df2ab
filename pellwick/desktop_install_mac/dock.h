#pragma once
// The program's tiles in the Dock, kept under "persistent-apps" in the preference domain com.apple.dock.
#include <filesystem>
#include <string>

namespace pellwick::desktop_install_mac::detail {

// The property-list text of a new tile whose address is the bundle's path with a closing "/" (escaped
// for XML, so the Dock reads back the path itself).
std::string tile_fragment(const std::filesystem::path& bundle);
// Appends a tile for the bundle (one more each call) and restarts the Dock.
void dock_add(const std::filesystem::path& bundle);
// Takes every tile whose address names the bundle's folder name off the Dock, whatever folder it
// names; writes and restarts the Dock only when one went. Gives up quietly when the domain can't be read.
void dock_remove(const std::filesystem::path& bundle);

}  // namespace pellwick::desktop_install_mac::detail
