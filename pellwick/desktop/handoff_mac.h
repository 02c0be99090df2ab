#pragma once
// A packaged macOS build's installation hand-offs and its app menu.
#include <memory>

#include "pellwick/platform/window_host.h"

namespace pellwick::desktop {

// "--uninstall" (quiet with "--quiet"), else the offer to move a copy that lies outside an Applications
// folder. True when the start ends here; always false outside a packaged macOS build.
bool hand_off_to_mac_installation();
// The app menu: one item that uninstalls and, once the bundle is in the Trash, closes the window.
platform::Menu mac_app_menu(std::shared_ptr<platform::Window> window);
// The menu item's action: uninstall with its dialogs; the window closes only when it went ahead.
void uninstall_from_menu(platform::Window& window);

}  // namespace pellwick::desktop
