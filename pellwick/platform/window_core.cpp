/*
 * Applies the window's rules to the engine's events and keeps the state they need: which page the
 * application loaded, its origin, which origin a server redirect settled on, what the view shows,
 * pending downloads and the zoom. open() creates the backend's window with this core as its events
 * and hands back an AppWindow. The application's loads pass through the AppWindow, which notes
 * them on the GUI thread before they start, so that load_committed can tell the server's own
 * redirect from any other commit. Loads the core starts itself are posted to run later, outside
 * the engine's event that asked for them.
 */
#include "pellwick/platform/window_core.h"

#include <exception>
#include <thread>
#include <utility>

#include "pellwick/platform/download_names.h"
#include "pellwick/platform/origin.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/window_rules.h"
#include "pellwick/platform/zoom_setting.h"

namespace pellwick::platform {

// The window as the application sees it: the backend's window, with the application's own loads noted on
// the GUI thread before they start.
class WindowCore::AppWindow : public Window {
public:
    // The core is held weakly, so a window that outlives its core still loads pages, only without
    // noting them.
    AppWindow(std::shared_ptr<Window> window, std::weak_ptr<WindowCore> core, std::shared_ptr<GuiThread> gui)
        : window_(std::move(window)), core_(std::move(core)), gui_(std::move(gui)) {}

    void destroy() override { window_->destroy(); }
    void restore() override { window_->restore(); }
    void show() override { window_->show(); }
    void set_always_on_top(bool on_top) override { window_->set_always_on_top(on_top); }
    void load_url(const std::string& url) override {
        // run_on_gui waits for the work to finish, so capturing url by reference is enough. Noting
        // the load comes first, so the first commit already sees its origin.
        run_on_gui(*gui_, [&] {
            if (auto core = core_.lock()) core->loading(url);
            window_->load_url(url);
        });
    }
    void load_html(const std::string& html) override {
        run_on_gui(*gui_, [&] {
            // An empty load marks the offline page as shown.
            if (auto core = core_.lock()) core->loading({});
            window_->load_html(html);
        });
    }
    void set_zoom(double level) override { window_->set_zoom(level); }
    void request_attention() override { window_->request_attention(); }
    void show_notice(const Notice& notice) override { window_->show_notice(notice); }

private:
    std::shared_ptr<Window> window_;
    std::weak_ptr<WindowCore> core_;
    std::shared_ptr<GuiThread> gui_;
};

WindowCore::WindowCore(WindowCoreOptions options, std::shared_ptr<GuiThread> gui)
    : options_(std::move(options)), gui_(std::move(gui)), bridge_(options_.operations, gui_) {}

std::shared_ptr<Window> WindowCore::open(WindowHost& host, WindowOptions options) {
    // shared_from_this needs the core to be owned by a shared_ptr already; otherwise it throws
    // std::bad_weak_ptr.
    options.events = shared_from_this();
    // A zoom file that can't be read gives 100 %; without a zoom file the caller's zoom stands.
    if (!options_.zoom_file.empty()) options.zoom = read_zoom(options_.zoom_file).value_or(1.0);
    // Set before the window exists, so the first load's commit is matched against the origin noted
    // here.
    run_on_gui(*gui_, [&] {
        zoom_ = options.zoom;
        loading(options.url);
    });
    auto window = std::make_shared<AppWindow>(host.create_window(options), weak_from_this(), gui_);
    window_ = window;
    return window;
}

void WindowCore::loading(const std::string& url) {
    // shown_uri_ becomes empty for the offline page, so a later recovery after a crash also shows
    // the offline page.
    offline_page_shown_ = url.empty();
    app_load_origin_ = origin_of(url);
    shown_uri_ = url;
}

void WindowCore::load_next(const std::string& url) {
    // The window is captured weakly and the address by value, since the work runs later. page() is
    // called only when it runs, so it gives the offline page for the address in force then.
    gui_->post([weak = window_, url, page = options_.offline_page] {
        if (auto window = weak.lock()) {
            try {
                if (url.empty())
                    window->load_html(page());
                else
                    window->load_url(url);
            } catch (const std::exception&) {
                // The window closed meanwhile.
            }
        }
    });
}

std::string WindowCore::settled_origin() const {
    // A settled origin counts only for the server it was settled under. Once server_origin() moves
    // on, this gives an empty string.
    return settled_server_ == options_.server_origin() ? settled_origin_ : std::string();
}

BridgeScripts WindowCore::bridge_scripts(BridgeTransport transport) const {
    return platform::bridge_scripts(transport, bridge_.operation_names());
}

void WindowCore::bridge_message(const BridgeMessage& message, std::shared_ptr<BridgeReply> reply) {
    auto request = parse_bridge_request(message.text);
    if (!request) {
        reply->send(bridge_failure(nullptr, "malformed call"));
        return;
    }
    // The backend's real caller origin wins; only engines that don't name it fall back to the
    // origin written in the request, or an empty string.
    const BridgeCaller caller{message.caller_origin ? *message.caller_origin : request->origin.value_or(""),
                              message.shown_uri, message.top_frame};
    if (!may_call_bridge(caller, options_.server_origin(), settled_origin(), offline_page_shown_)) {
        reply->send(bridge_failure(request->id, "this page may not call the app"));
        return;
    }
    bridge_.dispatch(std::move(*request), std::move(reply));
}

void WindowCore::new_window_requested(const std::string& uri) {
    // Only addresses that opens_in_browser accepts, and only when there is a browser callback;
    // anything else is dropped without a word.
    if (!opens_in_browser(uri) || !options_.open_in_browser) return;
    std::thread([open = options_.open_in_browser, uri] { open(uri); }).detach();
}

bool WindowCore::load_failed(const std::string& uri, bool network_error) {
    if (!shows_offline_page(uri, network_error, options_.server_origin(), settled_origin())) return false;
    // Loading another page from inside the engine's failure report would re-enter its load: do it next.
    load_next({});
    return true;
}

void WindowCore::load_committed(const std::string& uri) {
    const auto origin = origin_of(uri);
    // A commit with the origin "null" leaves the flag as it is; any real origin clears it.
    if (origin != "null") offline_page_shown_ = false;
    // While the offline page shows, its commit leaves shown_uri_ empty.
    if (!offline_page_shown_) shown_uri_ = uri;
    // The exchange means that only the first commit after the application's load can settle an
    // origin; later commits find it empty.
    const auto loaded = std::exchange(app_load_origin_, {});
    // Only the server's own redirect of a page the application loaded from it counts.
    const auto server = options_.server_origin();
    // For example, when the application loads a page from server A and A redirects to B, the
    // commit at B, if settles_as_server accepts it, settles B as belonging to A.
    if (loaded == server && origin != server && settles_as_server(server, uri)) {
        settled_server_ = server;
        settled_origin_ = origin;
    }
}

std::vector<std::string> WindowCore::granted_origins(Permission kind) const {
    std::vector<std::string> origins;
    // There are only two candidates, the server and the settled origin (possibly empty), each
    // asked for as if it were the top frame.
    for (auto origin : {options_.server_origin(), settled_origin()})
        if (answer_permission(kind, {origin, true}, options_.server_origin(), settled_origin()) ==
            PermissionAnswer::allow)
            origins.push_back(std::move(origin));
    return origins;
}

PermissionAnswer WindowCore::permission_requested(const PermissionRequest& request) {
    // Without an origin from the engine, the shown page's origin is taken, as for WebKitGTK.
    const PermissionCaller caller{request.origin ? *request.origin : origin_of(request.shown_uri), request.top_frame};
    return answer_permission(request.kind, caller, options_.server_origin(), settled_origin());
}

std::filesystem::path WindowCore::download_started(const DownloadRequest& request) {
    std::error_code error;
    std::filesystem::create_directories(request.folder, error);
    // An empty path cancels the download when the folder can't be made.
    if (error) return {};
    Download download{{}, request.folder, safe_file_name(request.suggested_name)};
    download.temporary = temporary_download_path(request.folder, download.name);
    const auto temporary = download.temporary;
    // An entry already under this id is replaced.
    downloads_[request.id] = std::move(download);
    return temporary;
}

void WindowCore::download_ended(std::uint64_t id, bool complete) {
    const auto found = downloads_.find(id);
    // An id the core never gave a file for, such as a cancelled start, is ignored.
    if (found == downloads_.end()) return;
    // Taken out of the map before any file work, so a throw below can't leave it pending.
    const auto download = std::move(found->second);
    downloads_.erase(found);
    std::error_code error;
    std::filesystem::path saved;
    if (complete) {
        try {
            // If the move throws, saved stays empty and the user is told the download failed.
            saved = move_to_free_name(download.temporary, download.folder, download.name);
        } catch (const std::filesystem::filesystem_error&) {
            // The whole file stays under its temporary name rather than being lost.
        }
    } else {
        // Whatever arrived is of no use under any name.
        std::filesystem::remove(download.temporary, error);
    }
    // No notice when the window is gone.
    if (auto window = window_.lock()) window->show_notice(download_notice(download, saved));
}

// What the user is told when a download ends: the file's name and where it is, or that it failed. Clicking
// the notice of a saved file opens its folder.
Notice WindowCore::download_notice(const Download& download, const std::filesystem::path& saved) const {
    Notice notice;
    if (saved.empty()) {
        notice.title = "Download failed";
        notice.body = download.name + " could not be downloaded.";
        return notice;
    }
    notice.title = "Download complete";
    notice.body = utf8_of(saved.filename()) + " is in " + utf8_of(download.folder.filename()) + ".";
    if (options_.open_folder)
        notice.clicked = [open = options_.open_folder, folder = download.folder] { std::thread(open, folder).detach(); };
    return notice;
}

void WindowCore::web_process_ended() {
    // died() weighs this death against earlier ones by the time now() gives.
    const auto recovery = deaths_.died(options_.now());
    // Reload what the view showed, unless the process keeps dying: then the offline page, whose "Try again"
    // goes back to the server.
    load_next(recovery == Recovery::offline_page || offline_page_shown_ ? std::string() : shown_uri_);
}

void WindowCore::notification_shown() {
    if (auto window = window_.lock()) window->request_attention();
}

void WindowCore::notification_clicked() {
    if (!options_.focus) return;
    std::thread(options_.focus).detach();
}

void WindowCore::zoom_requested(ZoomStep step) {
    // The view is zoomed first; the new level is then written for the next start, if a zoom file
    // is set.
    zoom_ = next_zoom(zoom_, step);
    if (auto window = window_.lock()) window->set_zoom(zoom_);
    if (!options_.zoom_file.empty()) write_zoom(options_.zoom_file, zoom_);
}

}  // namespace pellwick::platform
