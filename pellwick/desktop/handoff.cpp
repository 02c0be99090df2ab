#include "pellwick/desktop/startup.h"
#include "pellwick/platform/run_context.h"
#ifndef _WIN32
#include "pellwick/desktop/handoff_mac.h"
#endif

namespace pellwick::desktop {

// The installation subsystems take a packaged start over: uninstall, first install, update.
bool hand_off_to_installation() {
    switch (platform::run_context().os) {
        case platform::Os::mac:
#ifndef _WIN32
            return hand_off_to_mac_installation();
#endif
        case platform::Os::windows:
        case platform::Os::linux:
            return false;
    }
    return false;
}

}  // namespace pellwick::desktop
