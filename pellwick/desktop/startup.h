#pragma once
// What a start is for, in order: installation hand-offs, the guard, the server, the window, the loop.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pellwick/platform/window_host.h"

namespace pellwick::desktop {

// Runs a start from the command line; the process's exit code (always 0).
int start(int argc, char** argv);
// The window's user agent: the platform's base text and the desktop mark.
std::string user_agent();
class WindowApi;

// How the relay is started: start_relay, or a double in tests.
using RelayStarter = std::function<void(const std::string& address, const nlohmann::json& health_answer,
                                        std::function<void()> on_done)>;

// The main window on the server's app (when it answered) or the offline page, with its core and bridge,
// given to the bridge object; then the relay, which may bring that window forward at once.
std::shared_ptr<platform::Window> open_main_window(platform::WindowHost& host, const std::shared_ptr<WindowApi>& api,
                                                   const std::string& address,
                                                   const std::optional<nlohmann::json>& health_answer,
                                                   const RelayStarter& start_relay);

// The installation subsystems' turn before the program opens (packaged builds only). True when the
// start ends here.
bool hand_off_to_installation();

}  // namespace pellwick::desktop
