#include "pellwick/platform/window_rules.h"

#include <algorithm>

#include "pellwick/platform/origin.h"

namespace pellwick::platform {
namespace {

bool is_server(std::string_view origin, std::string_view server_origin, std::string_view settled_origin) {
    return !origin.empty() && origin != "null" && (origin == server_origin || origin == settled_origin);
}

// Who is granted each kind of permission.
enum class Granted { server_top_frame, nobody, as_in_a_browser };

struct PermissionRule {
    Permission kind;
    Granted to;
};

constexpr PermissionRule PERMISSION_TABLE[] = {
    {Permission::notifications, Granted::server_top_frame},
    {Permission::camera, Granted::server_top_frame},
    {Permission::microphone, Granted::server_top_frame},
    {Permission::media_devices, Granted::server_top_frame},
    {Permission::geolocation, Granted::nobody},
    {Permission::clipboard, Granted::as_in_a_browser},
    {Permission::fullscreen, Granted::as_in_a_browser},
    {Permission::other, Granted::nobody},
};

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


PermissionAnswer answer_permission(Permission kind, const PermissionCaller& caller, std::string_view server_origin,
                                   std::string_view settled_origin) {
    const auto rule = std::find_if(std::begin(PERMISSION_TABLE), std::end(PERMISSION_TABLE),
                                   [kind](const PermissionRule& rule) { return rule.kind == kind; });
    const auto granted = rule == std::end(PERMISSION_TABLE) ? Granted::nobody : rule->to;
    switch (granted) {
    case Granted::as_in_a_browser:
        return PermissionAnswer::engine_default;
    case Granted::server_top_frame:
        return caller.top_frame && is_server(caller.origin, server_origin, settled_origin) ? PermissionAnswer::allow
                                                                                           : PermissionAnswer::deny;
    case Granted::nobody:
        break;
    }
    return PermissionAnswer::deny;
}

Recovery WebProcessDeaths::died(std::chrono::steady_clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= SPAN) recent_.pop_front();
    recent_.push_back(now);
    if (static_cast<int>(recent_.size()) <= MOST_RELOADS) return Recovery::reload;
    // Given up: the offline page's "Try again" starts with a clean count.
    recent_.clear();
    return Recovery::offline_page;
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (const auto& name : locale_names) {
        // "de_CH.UTF-8@euro": the language and region only.
        auto language = name.substr(0, name.find_first_of(".@"));
        if (language.empty() || language == "C" || language == "POSIX") continue;
        if (std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(std::move(language));
    }
    if (languages.empty()) languages.emplace_back("en_US");
    return languages;
}

}  // namespace pellwick::platform
