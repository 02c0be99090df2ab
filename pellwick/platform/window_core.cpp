#include "pellwick/platform/window_core.h"

#include <exception>
#include <thread>
#include <utility>

#include "pellwick/platform/origin.h"
#include "pellwick/platform/window_rules.h"

namespace pellwick::platform {

// The window as the application sees it: the backend's window, with the application's own loads noted on
// the GUI thread before they start.
class WindowCore::AppWindow : public Window {
public:
    AppWindow(std::shared_ptr<Window> window, std::weak_ptr<WindowCore> core, std::shared_ptr<GuiThread> gui)
        : window_(std::move(window)), core_(std::move(core)), gui_(std::move(gui)) {}

    void destroy() override { window_->destroy(); }
    void restore() override { window_->restore(); }
    void show() override { window_->show(); }
    void set_always_on_top(bool on_top) override { window_->set_always_on_top(on_top); }
    void load_url(const std::string& url) override {
        run_on_gui(*gui_, [&] {
            if (auto core = core_.lock()) core->loading(url);
            window_->load_url(url);
        });
    }
    void load_html(const std::string& html) override {
        run_on_gui(*gui_, [&] {
            if (auto core = core_.lock()) core->loading({});
            window_->load_html(html);
        });
    }

private:
    std::shared_ptr<Window> window_;
    std::weak_ptr<WindowCore> core_;
    std::shared_ptr<GuiThread> gui_;
};

WindowCore::WindowCore(WindowCoreOptions options, std::shared_ptr<GuiThread> gui)
    : options_(std::move(options)), gui_(std::move(gui)), bridge_(options_.operations, gui_) {}

std::shared_ptr<Window> WindowCore::open(WindowHost& host, WindowOptions options) {
    options.events = shared_from_this();
    run_on_gui(*gui_, [&] { loading(options.url); });
    auto window = std::make_shared<AppWindow>(host.create_window(options), weak_from_this(), gui_);
    window_ = window;
    return window;
}

void WindowCore::loading(const std::string& url) {
    offline_page_shown_ = url.empty();
    app_load_origin_ = origin_of(url);
}

std::string WindowCore::settled_origin() const {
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
    const BridgeCaller caller{message.caller_origin ? *message.caller_origin : request->origin.value_or(""),
                              message.shown_uri, message.top_frame};
    if (!may_call_bridge(caller, options_.server_origin(), settled_origin(), offline_page_shown_)) {
        reply->send(bridge_failure(request->id, "this page may not call the app"));
        return;
    }
    bridge_.dispatch(std::move(*request), std::move(reply));
}

void WindowCore::new_window_requested(const std::string& uri) {
    if (!opens_in_browser(uri) || !options_.open_in_browser) return;
    std::thread([open = options_.open_in_browser, uri] { open(uri); }).detach();
}

bool WindowCore::load_failed(const std::string& uri, bool network_error) {
    if (!shows_offline_page(uri, network_error, options_.server_origin(), settled_origin())) return false;
    // Loading another page from inside the engine's failure report would re-enter its load: do it next.
    gui_->post([weak = window_, page = options_.offline_page] {
        if (auto window = weak.lock()) {
            try {
                window->load_html(page());
            } catch (const std::exception&) {
                // The window closed meanwhile.
            }
        }
    });
    return true;
}

void WindowCore::load_committed(const std::string& uri) {
    const auto origin = origin_of(uri);
    if (origin != "null") offline_page_shown_ = false;
    const auto loaded = std::exchange(app_load_origin_, {});
    // Only the server's own redirect of a page the application loaded from it counts.
    const auto server = options_.server_origin();
    if (loaded == server && origin != server && settles_as_server(server, uri)) {
        settled_server_ = server;
        settled_origin_ = origin;
    }
}

}  // namespace pellwick::platform
