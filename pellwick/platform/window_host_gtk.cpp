// Placeholder.
#include "pellwick/platform/window_host.h"
namespace pellwick::platform {
std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not) {
    why_not = "no window host yet";
    return nullptr;
}
}  // namespace pellwick::platform
