#pragma once
// The main window's rules, the same on every engine: what opens in the user's browser, which failed load
// shows the offline page, which origin the server's pages have, who may call the bridge, which permission
// a page is granted, and when the window stops reloading a web process that keeps dying.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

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

// What a page may ask the engine for.
enum class Permission {
    notifications,
    camera,
    microphone,
    media_devices,  // the names of the cameras and microphones, to choose one for a call
    geolocation,
    clipboard,
    fullscreen,
    other,  // anything else an engine may ask about (pointer lock, media keys, storage access, ...)
};

// The answer to a permission request. `engine_default` leaves it to the engine, which then does what a
// browser does.
enum class PermissionAnswer { allow, deny, engine_default };

// Who asks: the asking frame's origin, and whether that frame is the top one.
struct PermissionCaller {
    std::string origin;
    bool top_frame = false;
};

// The permission table: notifications, camera and microphone (calls in the chat) for the server's origin in
// the top frame only; clipboard and fullscreen as in a browser; everything else, and every request of
// another origin or of a frame, denied.
PermissionAnswer answer_permission(Permission kind, const PermissionCaller& caller, std::string_view server_origin,
                                   std::string_view settled_origin);

// What the window does when the engine's web process has ended unexpectedly.
enum class Recovery { reload, offline_page };

// Counts the web process's deaths: the window reloads what it showed, unless the process died too often
// lately, when a page that kills the engine would make the window loop. It then shows the offline page,
// whose "Try again" starts afresh.
class WebProcessDeaths {
public:
    static constexpr int MOST_RELOADS = 2;  // the third death within the span shows the offline page
    static constexpr std::chrono::seconds SPAN{60};

    Recovery died(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> recent_;
};

// The languages to check spelling in, from the user's locale names in order of preference
// ("de_CH.UTF-8", "de_CH", "de", "C"): each as a dictionary name ("de_CH", "de"), the first time it
// appears. "C" and "POSIX" name none; with no language at all, English ("en_US"), the language such a
// locale's messages are in.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace pellwick::platform
