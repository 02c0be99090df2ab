#pragma once
// The main window's neutral core: it takes the engine's events from any backend, applies the window's rules
// (window_rules.h) and runs the page bridge (page_bridge.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
    // Brings the window forward as the bridge's `focus` does; called off the GUI thread (a notification was
    // clicked).
    std::function<void()> focus;
    // Opens a folder in the desktop's file manager; called off the GUI thread (a download's notice was
    // clicked).
    std::function<void(const std::filesystem::path& folder)> open_folder;
    // Where the page zoom is kept for the next start; empty: it is not kept.
    std::filesystem::path zoom_file;
    // The time, for counting the web process's deaths (tests set it).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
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
    std::vector<std::string> granted_origins(Permission kind) const override;
    PermissionAnswer permission_requested(const PermissionRequest& request) override;
    std::filesystem::path download_started(const DownloadRequest& request) override;
    void download_ended(std::uint64_t id, bool complete) override;
    void web_process_ended() override;
    void notification_shown() override;
    void notification_clicked() override;
    void zoom_requested(ZoomStep step) override;

private:
    class AppWindow;
    // The application loads a page: an address, or the offline page when `url` is empty (GUI thread).
    void loading(const std::string& url);
    std::string settled_origin() const;
    // Loads the page next, outside the engine's event that asked for it: an address, or the offline page when
    // `url` is empty.
    void load_next(const std::string& url);

    WindowCoreOptions options_;
    std::shared_ptr<GuiThread> gui_;
    PageBridge bridge_;
    std::weak_ptr<Window> window_;

    // GUI thread only.
    bool offline_page_shown_ = false;
    std::string app_load_origin_;  // the origin of the application's load until its first commit
    std::string settled_server_;  // the server origin the settled origin belongs to
    std::string settled_origin_;
    std::string shown_uri_;  // what the view shows: the last commit, or the application's load before it
    WebProcessDeaths deaths_;
    double zoom_ = 1.0;
    struct Download {
        std::filesystem::path temporary, folder;
        std::string name;
    };
    std::map<std::uint64_t, Download> downloads_;
    Notice download_notice(const Download& download, const std::filesystem::path& saved) const;
};

}  // namespace pellwick::platform
