#pragma once
// What the macOS window decides, written without Cocoa so that it builds and is tested on every system: the
// menu bar, which failed loads are network failures, and the caller's origin as text. The Cocoa backend
// (window_host_cocoa.mm) only turns these into AppKit and WebKit calls.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pellwick/platform/window_host.h"

namespace pellwick::platform::cocoa {

// One menu item: the program's own action, or a standard action message that AppKit sends along the
// responder chain (the web view cuts, copies and pastes when it receives "copy:" and the rest).
struct MenuBarItem {
    std::string label;
    std::string key;              // the key equivalent, pressed with Command; an upper-case letter adds Shift
    std::string standard_action;  // an AppKit action message such as "copy:", or empty
    std::function<void()> run;    // the program's action when there is no standard one
    bool separator = false;
};

struct MenuBarMenu {
    std::string title;
    std::vector<MenuBarItem> items;
};

// The menu bar, left to right. First the application menu (macOS shows it under the program's name): the
// items of the program's menu titled `app_name`, then Quit. Then the program's other menus, then Edit,
// without which Command-C and Command-V do nothing in a web view.
std::vector<MenuBarMenu> menu_bar(std::string_view app_name, const std::vector<Menu>& menus);

// Whether a failed load (an NSError's domain and code) is the network's failure: the server did not
// answer, not a navigation that was cancelled or stopped by a policy decision.
bool is_network_failure(std::string_view error_domain, long error_code);

// A frame's security origin (WKSecurityOrigin's protocol, host and port; port 0 for the scheme's default)
// as origin_of writes it: "scheme://host[:port]" for http(s), "null" for a page without a network origin
// (one made from HTML text), empty text for any other.
std::string origin_text(std::string_view protocol, std::string_view host, long port);

}  // namespace pellwick::platform::cocoa
