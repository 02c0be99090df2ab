#pragma once
// What the shell needs of the system's windows and web engine: windows that show a URL or an HTML text,
// window operations callable from any thread, the GUI loop, and a bridge for page scripts.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick::platform {

// The object whose operations page scripts may call. Calls arrive on worker threads.
class BridgeObject {
public:
    virtual ~BridgeObject() = default;
    // The operations pages may call, by name.
    virtual std::vector<std::string> operations() const = 0;
    // Whether a page of this origin ("scheme://host[:port]", or "null" for a page made from HTML text)
    // may call the bridge at all.
    virtual bool accepts_caller(std::string_view origin) const = 0;
    // Runs one operation; its result goes to the page. Throwing rejects the page's call with the text.
    virtual nlohmann::json call(std::string_view operation, const nlohmann::json& args) = 0;
};

// A window's operations. Safe from any thread: they run on the GUI thread and wait for it.
// Each throws std::runtime_error when the window is gone or the operation fails.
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

struct WindowOptions {
    std::string title;
    std::string url;   // one of url and html
    std::string html;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    BridgeObject* bridge = nullptr;  // lives as long as the window
    // Called on the GUI thread when a main-frame load of an http(s) page fails with a network error,
    // with the address that failed; the engine's own error page is not shown when it is set.
    std::function<void(const std::string& failed_uri)> on_load_failed;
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
    // Runs the function on the GUI thread, soon; safe from any thread.
    virtual void post(std::function<void()> work) = 0;
};

// Brings up this system's window host, or answers null and says why (no display, say).
std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not);

}  // namespace pellwick::platform
