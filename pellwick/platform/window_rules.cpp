#include "pellwick/platform/window_rules.h"

#include "pellwick/platform/origin.h"

namespace pellwick::platform {
namespace {

bool is_server(std::string_view origin, std::string_view server_origin, std::string_view settled_origin) {
    return !origin.empty() && origin != "null" && (origin == server_origin || origin == settled_origin);
}

}  // namespace

bool opens_in_browser(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

bool shows_offline_page(std::string_view failed_uri, bool network_error, std::string_view server_origin,
                        std::string_view settled_origin) {
    return network_error && is_server(origin_of(failed_uri), server_origin, settled_origin);
}

bool settles_as_server(std::string_view server_origin, std::string_view settled_uri) {
    const auto settled = origin_of(settled_uri);
    return !settled.empty() && settled != "null" && !server_origin.empty() &&
           host_of(settled) == host_of(server_origin);
}

bool may_call_bridge(const BridgeCaller& caller, std::string_view server_origin, std::string_view settled_origin,
                     bool offline_page_shown) {
    if (!caller.top_frame || caller.origin.empty()) return false;
    // The message's origin must be that of what the view shows: a message still in flight from a page the
    // view has since left is refused.
    if (caller.origin != origin_of(caller.shown_uri)) return false;
    if (caller.origin == "null") return offline_page_shown;
    return is_server(caller.origin, server_origin, settled_origin);
}

}  // namespace pellwick::platform
