#pragma once
// The window contract: what every engine's backend (WebKitGTK, WebView2, WKWebView) supplies. Backends
// supply primitives only: a window and its view, scripts in the top frame, messages with the caller's real
// origin and a reply handle, work run on the GUI thread, and the engine's events. Every rule about them
// (the bridge protocol, who may call, what opens in the browser, when the offline page shows) lives in the
// neutral core (page_bridge.h, window_rules.h, window_core.h) and is written once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pellwick/platform/gui_thread.h"
#include "pellwick/platform/page_bridge.h"

namespace pellwick::platform {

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
};

struct WindowOptions {
    std::string title;
    std::string url;  // one of url and html
    std::string html;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    std::shared_ptr<WindowEvents> events;  // may be null: a window without bridge or rules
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
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Windows are created before the loop starts and show when it runs.
    virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;
    // Runs the GUI loop on the calling thread until the last window has closed. Throws when it can't run.
    virtual void run(const LoopOptions& options) = 0;
    // The GUI thread of this host, for work from other threads.
    virtual std::shared_ptr<GuiThread> gui() = 0;
};

// Brings up this system's window host, or answers null and says why (no display, say). `window_class` names
// the program's windows to the desktop (X11's WM_CLASS), where the system has such a name.
std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const std::string& window_class = {});

}  // namespace pellwick::platform
