#include "pellwick/desktop/handoff_mac.h"

#include <exception>
#include <string>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/instance.h"
#include "pellwick/desktop_install_mac/install.h"
#include "pellwick/desktop_install_mac/locations.h"
#include "pellwick/platform/run_context.h"

namespace pellwick::desktop {
namespace mac = desktop_install_mac;

bool hand_off_to_mac_installation() {
    const auto& context = platform::run_context();
    if (!context.packaged || context.os != platform::Os::mac) return false;
    if (context.has_arg("--uninstall")) {
        try {
            mac::uninstall(context.has_arg("--quiet"));
        } catch (const std::exception& error) {
            message(error.what());
        }
        return true;
    }
    if (!mac::needs_install()) return false;

    // Whether another copy runs; while this one installs, the lock keeps a copy it starts waiting.
    auto probe = single_instance();
    bool ends_here = false;
    try {
        ends_here = mac::install_and_launch(!probe);
    } catch (const std::exception& error) {
        message(error.what());
    }
    if (ends_here) {
        // Held until the process ends, so the started copy's guard waits for this one to be gone.
        static std::unique_ptr<InstanceLock> held_to_the_end;
        held_to_the_end = std::move(probe);
        return true;
    }
    return false;  // the probe is released here, so this copy's own guard can take the lock
}

platform::Menu mac_app_menu(std::shared_ptr<platform::Window> window) {
    const std::string label = "Uninstall " + std::string(APP_NAME) + "\u2026";
    return {std::string(APP_NAME), {{label, [window] { uninstall_from_menu(*window); }}}};
}

void uninstall_from_menu(platform::Window& window) {
    bool uninstalled = false;
    try {
        uninstalled = mac::uninstall(false);
    } catch (const std::exception& error) {
        message(error.what());
    }
    if (uninstalled) window.destroy();
}

}  // namespace pellwick::desktop
