#pragma once
// The loopback relay that hands browser sign-in returns on to a server elsewhere.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellwick::desktop {

// Starts a relay on 127.0.0.1 at the health answer's callback port, forwarding to `address`, when the
// server runs elsewhere and the port can be opened. Reports nothing either way.
void start_relay(const std::string& address, const nlohmann::json& health_answer,
                 std::function<void()> on_done);

namespace detail {
// Whether the server address names this computer: "127.0.0.1", "localhost" or "::1", in any letter case.
bool is_local_server(std::string_view address);
// The health answer's callback port, or nothing when it names no usable port.
std::optional<int> callback_port(const nlohmann::json& health_answer);
// How many connections the relay answers at once; further ones wait in the listen queue.
inline constexpr int RELAY_CONNECTIONS = 64;
}  // namespace detail

}  // namespace pellwick::desktop
