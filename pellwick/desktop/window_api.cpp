// Placeholder until the bridge lands.
#include "pellwick/desktop/window_api.h"

#include <stdexcept>

namespace pellwick::desktop {
bool WindowApi::focus() { return false; }
std::vector<std::string> WindowApi::operations() const { return {}; }
bool WindowApi::accepts_caller(std::string_view) const { return false; }
nlohmann::json WindowApi::call(std::string_view, const nlohmann::json&) {
    throw std::runtime_error("not available");
}
}  // namespace pellwick::desktop
