#pragma once
// The main window's neutral core: it takes the engine's events from any backend, applies the window's rules
// (window_rules.h) and runs the page bridge (page_bridge.h).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pellwick/platform/window_host.h"

namespace pellwick::platform {

// What the core needs of the application.
struct WindowCoreOptions {
    std::vector<BridgeOperation> operations;
    // The origin of the server whose pages the window shows, as it stands now (it moves on a connect).
    std::function<std::string()> server_origin;
    // Opens a link in the user's browser; called off the GUI thread, since starting a browser takes a moment.
    std::function<void(const std::string& url)> open_in_browser;
    // The offline page for the address in force.
    std::function<std::string()> offline_page;
};

class WindowCore : public WindowEvents, public std::enable_shared_from_this<WindowCore> {
public:
    WindowCore(WindowCoreOptions options, std::shared_ptr<GuiThread> gui);

    // Creates the window on the host with this core as its events, and answers the window the application
    // uses: the application's own loads go through it, so the core knows which page was meant.
    std::shared_ptr<Window> open(WindowHost& host, WindowOptions options);

    BridgeScripts bridge_scripts(BridgeTransport transport) const override;
    void bridge_message(const BridgeMessage& message, std::shared_ptr<BridgeReply> reply) override;
    void new_window_requested(const std::string& uri) override;
    bool load_failed(const std::string& uri, bool network_error) override;
    void load_committed(const std::string& uri) override;

private:
    class AppWindow;
    // The application loads a page: an address, or the offline page when `url` is empty (GUI thread).
    void loading(const std::string& url);
    std::string settled_origin() const;

    WindowCoreOptions options_;
    std::shared_ptr<GuiThread> gui_;
    PageBridge bridge_;
    std::weak_ptr<Window> window_;

    // GUI thread only.
    bool offline_page_shown_ = false;
    std::string app_load_origin_;  // the origin of the application's load until its first commit
    std::string settled_server_;  // the server origin the settled origin belongs to
    std::string settled_origin_;
};

}  // namespace pellwick::platform
