#pragma once
// The window contract: what every engine's backend (WebKitGTK, WebView2, WKWebView) supplies. Backends
// supply primitives only: a window and its view, scripts in the top frame, messages with the caller's real
// origin and a reply handle, work run on the GUI thread, and the engine's events. Every rule about them
// (the bridge protocol, who may call, what opens in the browser, when the offline page shows) lives in the
// neutral core (page_bridge.h, window_rules.h, window_core.h) and is written once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/platform/gui_thread.h"
#include "pellwick/platform/page_bridge.h"
#include "pellwick/platform/window_rules.h"
#include "pellwick/platform/zoom_setting.h"

namespace pellwick::platform {

// A desktop notification of the program's own (not a page's), such as the news that a download finished.
struct Notice {
    std::string title;
    std::string body;
    std::function<void()> clicked;  // run on the GUI thread when the user clicks the notification; may be empty
};

// A window's operations. Safe from any thread: they run on the GUI thread (run_on_gui) and wait for it.
// Each throws when the window is gone or the operation fails.
class Window {
public:
    virtual ~Window() = default;
    virtual void destroy() = 0;
    virtual void restore() = 0;
    virtual void show() = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void load_url(const std::string& url) = 0;
    virtual void load_html(const std::string& html) = 0;

    // Added for what a chat app needs of its window. Each has a default that does nothing, so that a
    // backend can supply them one at a time; the core calls them on the GUI thread.
    // The page zoom of the view (1 is 100 %); it holds for every page the view shows, the offline page too.
    virtual void set_zoom(double /*level*/) {}
    // Marks the window as wanting the user's attention (X11's urgency hint, FlashWindowEx, the Dock's
    // bounce) while it is not the active window; the mark goes once the window is activated.
    virtual void request_attention() {}
    // Shows a notification of the program's own through the desktop's notification service (Linux's
    // org.freedesktop.Notifications, the notification area's balloon on Windows, the Notification Center).
    virtual void show_notice(const Notice& /*notice*/) {}
};

// A page asks for a permission. Engines that name the asking frame (WebView2, WKWebView) give its origin and
// whether it is the top frame. WebKitGTK names neither: it keeps frames of other origins from asking by its
// own rules (the permissions policy of camera and microphone; notifications only for the top document's
// origin), so the request it passes on is the shown page's: the backend gives no origin, and the core takes
// the shown page's.
struct PermissionRequest {
    Permission kind = Permission::other;
    std::optional<std::string> origin;  // the asking frame's origin, where the engine names it
    std::string shown_uri;              // what the view shows
    bool top_frame = true;
};

// A download the engine is about to write.
struct DownloadRequest {
    std::uint64_t id = 0;        // the backend's number for it, the same in download_ended
    std::string uri;             // where it comes from
    std::string suggested_name;  // the engine's suggestion: Content-Disposition's name, or the address's last part
    std::filesystem::path folder;  // the user's download folder on this system
};

// What the engine reports, handed to the core on the GUI thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // The bridge's scripts for this engine's transport, added at document start to the top frame only.
    virtual BridgeScripts bridge_scripts(BridgeTransport transport) const = 0;
    // A message a page posted to the bridge.
    virtual void bridge_message(const BridgeMessage& message, std::shared_ptr<BridgeReply> reply) = 0;
    // A page asked for a new window; the backend always refuses the engine's new window itself.
    virtual void new_window_requested(const std::string& uri) = 0;
    // A main-frame load failed. True when the core took it over: the backend then keeps the engine's own
    // error page away.
    virtual bool load_failed(const std::string& uri, bool network_error) = 0;
    // The main frame committed to an address (after any redirects).
    virtual void load_committed(const std::string& uri) = 0;

    // Added for what a chat app needs of its window. Each has a default that leaves the engine's own
    // behaviour, so that a backend can report them one at a time; the core overrides them all.
    // The origins that hold the permission before they ask, for engines that keep grants per origin and
    // ask the program for them up front (WebKitGTK's notifications: the server's pages then find
    // Notification.permission "granted" from the start).
    virtual std::vector<std::string> granted_origins(Permission /*kind*/) const { return {}; }
    // A page asked for a permission: the backend applies the answer (engine_default: it leaves the request
    // to the engine).
    virtual PermissionAnswer permission_requested(const PermissionRequest& /*request*/) {
        return PermissionAnswer::engine_default;
    }
    // A download is about to be written: answers the file the engine is to write to (a temporary name in the
    // download folder, which exists), or an empty path to cancel the download.
    virtual std::filesystem::path download_started(const DownloadRequest& /*request*/) { return {}; }
    // The download ended: `complete` when every byte was written; otherwise it failed or was cancelled (a cut
    // connection, a full disk) and the engine has stopped writing to the file.
    virtual void download_ended(std::uint64_t /*id*/, bool /*complete*/) {}
    // The engine's web process ended unexpectedly (a crash, the out-of-memory killer): the view shows a dead
    // page until something is loaded again. Not reported when the program itself ended it.
    virtual void web_process_ended() {}
    // The engine handed a page's notification to the desktop's notification service.
    virtual void notification_shown() {}
    // The user clicked one of the page's notifications; the engine tells the page itself.
    virtual void notification_clicked() {}
    // The user asked to zoom the page (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel); the backend keeps the
    // engine's own zoom away, and the core answers with Window::set_zoom.
    virtual void zoom_requested(ZoomStep /*step*/) {}
};

struct WindowOptions {
    std::string title;
    std::string url;  // one of url and html
    std::string html;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    std::shared_ptr<WindowEvents> events;  // may be null: a window without bridge or rules
    double zoom = 1.0;                     // the page zoom the view starts with
};

struct MenuAction {
    std::string label;
    std::function<void()> run;
};

struct Menu {
    std::string title;
    std::vector<MenuAction> actions;
};

struct LoopOptions {
    // Menus of labelled actions: shown by the macOS backend (the app menu); the GTK and WebView2 backends
    // have no menu bar and ignore them.
    std::vector<Menu> menus;
    bool private_mode = false;
    std::string storage_path;  // where cookies and site data persist
    std::string user_agent;
    // Spell checking in these languages (dictionary names such as "en_US"), where the engine leaves the
    // choice to the program (WebKitGTK); empty: no spell checking. Other engines follow the system's own.
    std::vector<std::string> spelling_languages;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Windows are created before the loop starts and show when it runs.
    virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;
    // Starts the web engine ahead of the first window, with the loop's engine options (storage, user agent,
    // spelling; not its menus): its settings, its storage and whatever processes it can start before a page
    // is asked for, so that they come up while the program waits for something else (the health probe).
    // Optional: run() does what is not done yet, and a backend without such a head start does nothing here.
    virtual void prepare(const LoopOptions& /*options*/) {}
    // Runs the GUI loop on the calling thread until the last window has closed. Throws when it can't run.
    virtual void run(const LoopOptions& options) = 0;
    // The GUI thread of this host, for work from other threads.
    virtual std::shared_ptr<GuiThread> gui() = 0;
};

// How the program names itself to the system while bringing up its windows.
struct HostNames {
    std::string app_name;      // the caption of what the host itself tells the user
    std::string window_class;  // the desktop's name for the program's windows (X11's WM_CLASS)
};

// Brings up this system's window host, or answers null and says why (no display, say). An empty reason
// means the host has told the user itself (that the engine's runtime is missing, say).
std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const HostNames& names = {});

}  // namespace pellwick::platform
