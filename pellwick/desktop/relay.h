#pragma once
// The loopback relay that hands browser sign-in returns on to a server elsewhere.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace pellwick::desktop {

// Starts a relay on 127.0.0.1 at the health answer's callback port, forwarding to `address`, when the
// server runs elsewhere and the port can be opened. Reports nothing either way.
void start_relay(const std::string& address, const nlohmann::json& health_answer,
                 std::function<void()> on_done);

}  // namespace pellwick::desktop
