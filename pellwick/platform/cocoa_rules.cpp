#include "pellwick/platform/cocoa_rules.h"

#include "pellwick/platform/origin.h"

namespace pellwick::platform::cocoa {
namespace {

// NSURLErrorDomain and its NSURLErrorCancelled: a load replaced by another, or stopped by the program.
constexpr std::string_view URL_ERROR_DOMAIN = "NSURLErrorDomain";
constexpr long URL_ERROR_CANCELLED = -999;

MenuBarItem standard(std::string label, std::string key, std::string action) {
    return {std::move(label), std::move(key), std::move(action), {}, false};
}

MenuBarItem separator() { return {{}, {}, {}, {}, true}; }

}  // namespace

std::vector<MenuBarMenu> menu_bar(std::string_view app_name, const std::vector<Menu>& menus) {
    MenuBarMenu application{std::string(app_name), {}};
    std::vector<MenuBarMenu> others;
    for (const auto& menu : menus) {
        auto& into = menu.title == app_name ? application : others.emplace_back(MenuBarMenu{menu.title, {}});
        for (const auto& action : menu.actions)
            into.items.push_back({action.label, {}, {}, action.run, false});
    }
    if (!application.items.empty()) application.items.push_back(separator());
    // terminate: asks the application delegate, which closes the window so that the GUI loop returns.
    application.items.push_back(standard("Quit " + std::string(app_name), "q", "terminate:"));

    MenuBarMenu edit{"Edit",
                     {standard("Undo", "z", "undo:"), standard("Redo", "Z", "redo:"), separator(),
                      standard("Cut", "x", "cut:"), standard("Copy", "c", "copy:"),
                      standard("Paste", "v", "paste:"), standard("Select All", "a", "selectAll:")}};

    std::vector<MenuBarMenu> bar{std::move(application)};
    for (auto& menu : others) bar.push_back(std::move(menu));
    bar.push_back(std::move(edit));
    return bar;
}

bool is_network_failure(std::string_view error_domain, long error_code) {
    return error_domain == URL_ERROR_DOMAIN && error_code != URL_ERROR_CANCELLED;
}

std::string origin_text(std::string_view protocol, std::string_view host, long port) {
    if (protocol.empty() || host.empty()) return "null";
    // An IPv6 address stands in brackets in an address; written out as one, the core's own rule says
    // which origin it is, in the form the caller rule compares.
    const bool bare_ipv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    std::string address(protocol);
    address += "://";
    if (bare_ipv6) address += '[';
    address += host;
    if (bare_ipv6) address += ']';
    if (port > 0) address += ':' + std::to_string(port);
    return origin_of(address);
}

}  // namespace pellwick::platform::cocoa
