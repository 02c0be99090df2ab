// The Windows build has no window host yet: a start says so and ends, after everything before the window
// (installation hand-offs, the guard, the server probe) has run for real.
#include "pellwick/platform/window_host.h"

namespace pellwick::platform {

std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const std::string&) {
    why_not = "the Windows window host is not available in this build";
    return nullptr;
}

}  // namespace pellwick::platform
