#pragma once
// The main window's rules, the same on every engine: what opens in the user's browser, which failed load
// shows the offline page, which origin the server's pages have, and who may call the bridge.
#include <string>
#include <string_view>

namespace pellwick::platform {

// A page asked for a new window (window.open, a link with target=_blank). There is never a second window:
// web links go to the user's browser, anything else is dropped.
bool opens_in_browser(std::string_view uri);

// A failed main-frame load shows the offline page only when it was one of the server's own pages that
// could not be reached. A third-party page that fails (a sign-in provider, say) keeps the engine's own
// error, since the server may well be fine.
bool shows_offline_page(std::string_view failed_uri, bool network_error, std::string_view server_origin,
                        std::string_view settled_origin);

// Where the window settled after loading the server's app. A server may redirect its app to another
// scheme or port of the same host (http to https, say): that origin is the server's too. A redirect to
// another host (a sign-in provider) is somebody else's site and never inherits the server's trust.
bool settles_as_server(std::string_view server_origin, std::string_view settled_uri);

// Who may call the bridge: the top frame only, whose real origin is the origin of what the view shows,
// and is the server's (configured, or settled after its own redirect) or the offline page's ("null" while
// the program's own offline page is shown).
struct BridgeCaller {
    std::string origin;     // the engine's word for the sender's origin
    std::string shown_uri;  // what the view shows
    bool top_frame = false;
};
bool may_call_bridge(const BridgeCaller& caller, std::string_view server_origin, std::string_view settled_origin,
                     bool offline_page_shown);

}  // namespace pellwick::platform
