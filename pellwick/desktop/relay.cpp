// Placeholder until the relay lands.
#include "pellwick/desktop/relay.h"
namespace pellwick::desktop {
void start_relay(const std::string&, const nlohmann::json&, std::function<void()>) {}
}  // namespace pellwick::desktop
