#pragma once
// What a start is for, in order: installation hand-offs, the guard, the server, the window, the loop.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/platform/window_host.h"

namespace pellwick::desktop {

// Runs a start from the command line; the process's exit code (always 0).
int start(int argc, char** argv);
// The window's user agent: the platform's base text and the desktop mark.
std::string user_agent();
// The user's locale names from the environment, preferred first (LANGUAGE's list, LC_ALL, LC_MESSAGES,
// LANG), for the languages spelling is checked in.
std::vector<std::string> locale_names();
class WindowApi;

// How the relay is started: start_relay, or a double in tests.
using RelayStarter = std::function<void(const std::string& address, const nlohmann::json& health_answer,
                                        std::function<void()> on_done)>;

// The main window with its core and bridge, made while the health probe runs and before its first page is
// known, so that the web engine can start meanwhile; given to the bridge object.
std::shared_ptr<platform::Window> make_main_window(platform::WindowHost& host, const std::shared_ptr<WindowApi>& api);

// The probe has answered: the window's first page is the server's app (when it answered) or the offline page;
// then the relay, which may bring the window forward at once.
void open_first_page(platform::Window& window, const std::shared_ptr<WindowApi>& api, const std::string& address,
                     const std::optional<nlohmann::json>& health_answer, const RelayStarter& start_relay);

// The installation subsystems' turn before the program opens (packaged builds only). True when the
// start ends here.
bool hand_off_to_installation();

}  // namespace pellwick::desktop
