#include "pellwick/desktop/app.h"
#include "pellwick/desktop/startup.h"
#include "pellwick/platform/run_context.h"
#ifndef _WIN32
#include "pellwick/desktop/handoff_mac.h"
#endif

#ifdef _WIN32
#include "pellwick/desktop_install/install.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/uninstall.h"
#endif

namespace pellwick::desktop {
namespace {

bool hand_off_on_windows() {
#ifdef _WIN32
    if (platform::run_context().has_arg("--uninstall")) {
        desktop_install::uninstall();
        return true;
    }
    if (desktop_install::needs_install()) {
        desktop_install::install_and_launch(MUTEX_NAME);
        return true;
    }
#endif
    return false;
}

}  // namespace

// The installation subsystems take a packaged start over: uninstall, first install, update.
bool hand_off_to_installation() {
    if (!platform::run_context().packaged) return false;
    switch (platform::run_context().os) {
        case platform::Os::windows:
            return hand_off_on_windows();
        case platform::Os::mac:
#ifndef _WIN32
            return hand_off_to_mac_installation();
#else
            return false;
#endif
        case platform::Os::linux:
            return false;
    }
    return false;
}

}  // namespace pellwick::desktop
