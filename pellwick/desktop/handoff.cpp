#include "pellwick/desktop/startup.h"
#include "pellwick/platform/run_context.h"

namespace pellwick::desktop {

// The installation subsystems take a packaged start over: uninstall, first install, update.
bool hand_off_to_installation() {
    switch (platform::run_context().os) {
        case platform::Os::windows:
        case platform::Os::mac:
        case platform::Os::linux:
            return false;
    }
    return false;
}

}  // namespace pellwick::desktop
