// The window host on GTK 3 and WebKitGTK: one GtkWindow with a WebKitWebView per window.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pellwick/platform/gtk_bridge.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/window_host.h"
#include "pellwick/platform/window_module.h"

namespace pellwick::platform {
namespace {

using GObjectRef = unique_handle<GObject, g_object_unref>;

// Queues work on the default main context; what it throws is dropped. Unlike g_main_context_invoke, it
// never runs the work on the calling thread, even before the loop has started.
void post_to_gui(std::function<void()> work) {
    auto* closure = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Posted work that fails must not take the window down with it.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        closure, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_web_link(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// How links reach the user's browser: the program's own way, handed over when the module is brought up.
WindowModuleServices services{};

// Links that would open a second window go to the user's browser instead, off the GUI thread, since
// starting a browser may take a moment.
void open_outside(const char* uri) {
    if (!uri || !is_web_link(uri) || !services.open_in_browser) return;
    std::thread([link = std::string(uri), open = services.open_in_browser] { open(link); }).detach();
}

// Refused or dropped connections and unknown host names; not cancelled loads, nor loads the engine
// stopped itself (a download, a policy change).
bool is_network_failure(const GError* error) {
    if (!error) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_RESOLVER_ERROR;
}

class GtkHost;

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(GtkHost& host, WindowOptions options) : host_(host), options_(std::move(options)) {}

    void destroy() override {
        on_gui([](GtkWindowImpl& self) {
            if (self.window_)
                gtk_widget_destroy(GTK_WIDGET(self.window_));
            else
                self.closed();
        });
    }
    void restore() override {
        on_gui([](GtkWindowImpl& self) {
            if (self.window_) gtk_window_deiconify(self.window_);
        });
    }
    void show() override {
        on_gui([](GtkWindowImpl& self) {
            if (!self.window_) return;
            gtk_widget_show_all(GTK_WIDGET(self.window_));
            auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(self.window_));
            if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
                gtk_window_present_with_time(self.window_, gdk_x11_get_server_time(gdk_window));
            else
                gtk_window_present(self.window_);
        });
    }
    void set_always_on_top(bool on_top) override {
        on_gui([on_top](GtkWindowImpl& self) {
            if (self.window_) gtk_window_set_keep_above(self.window_, on_top);
        });
    }
    void load_url(const std::string& url) override {
        on_gui([url](GtkWindowImpl& self) {
            if (self.view_) {
                webkit_web_view_load_uri(self.view_, url.c_str());
            } else {
                self.options_.url = url;
                self.options_.html.clear();
            }
        });
    }
    void load_html(const std::string& html) override {
        on_gui([html](GtkWindowImpl& self) {
            if (self.view_) {
                webkit_web_view_load_html(self.view_, html.c_str(), nullptr);
            } else {
                self.options_.html = html;
                self.options_.url.clear();
            }
        });
    }

    // Makes the widgets once the loop knows the web context; shows the window.
    void build(WebKitWebContext* context, WebKitSettings* settings);
    bool gone() const { return gone_; }

private:
    // Runs the operation on the GUI thread and waits for it; directly when already there.
    void on_gui(std::function<void(GtkWindowImpl&)> operation);
    void closed();
    std::string current_uri() const;

    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);

    GtkHost& host_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> gone_{false};
};

class GtkHost : public WindowHost {
public:
    GtkHost() : gui_thread_(std::this_thread::get_id()) {}

    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        auto window = std::make_shared<GtkWindowImpl>(*this, options);
        windows_.push_back(window);
        return window;
    }

    void run(const LoopOptions& options) override;

    void post(std::function<void()> work) override { post_to_gui(std::move(work)); }

    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }

    void window_closed() {
        if (--open_windows_ == 0 && running_) gtk_main_quit();
    }

private:
    WebKitWebContext* make_context(const LoopOptions& options);

    std::thread::id gui_thread_;
    std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
    int open_windows_ = 0;
    bool running_ = false;
    GObjectRef context_;
    GObjectRef settings_;
};

void GtkWindowImpl::on_gui(std::function<void(GtkWindowImpl&)> operation) {
    if (gone_) throw std::runtime_error("the window is gone");
    if (host_.on_gui_thread()) {
        operation(*this);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    host_.post([self = shared_from_this(), operation = std::move(operation), done] {
        try {
            if (self->gone_) throw std::runtime_error("the window is gone");
            operation(*self);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

void GtkWindowImpl::closed() {
    if (gone_.exchange(true)) return;
    const bool was_open = window_ != nullptr;
    window_ = nullptr;
    view_ = nullptr;
    if (was_open) host_.window_closed();
}

std::string GtkWindowImpl::current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void GtkWindowImpl::build(WebKitWebContext* context, WebKitSettings* settings) {
    if (gone_) return;
    auto* content = webkit_user_content_manager_new();
    if (options_.bridge) {
        detail::install_bridge(
            content, *options_.bridge,
            [weak = weak_from_this()] {
                auto self = weak.lock();
                return self ? self->current_uri() : std::string();
            },
            [&host = host_](std::function<void()> work) { host.post(std::move(work)); });
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    if (options_.width > 0 && options_.height > 0)
        gtk_window_set_default_size(window_, options_.width, options_.height);
    if (options_.min_width > 0 || options_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.min_width;
        hints.min_height = options_.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

    if (!options_.url.empty())
        webkit_web_view_load_uri(view_, options_.url.c_str());
    else
        webkit_web_view_load_html(view_, options_.html.c_str(), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWindowImpl*>(self)->closed(); }

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                       gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    if (!self.options_.on_load_failed || !failing_uri || !is_web_link(failing_uri) ||
        !is_network_failure(error))
        return FALSE;
    // Loading another page from inside the failure signal would re-enter the engine's load; do it next.
    self.host_.post([weak = self.weak_from_this(), uri = std::string(failing_uri)] {
        auto window = weak.lock();
        if (window && !window->gone()) window->options_.on_load_failed(uri);
    });
    return TRUE;
}

WebKitWebContext* GtkHost::make_context(const LoopOptions& options) {
    WebKitWebsiteDataManager* data = nullptr;
    if (options.private_mode || options.storage_path.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        std::error_code error;
        std::filesystem::create_directories(options.storage_path, error);
        if (error)
            throw std::system_error(error, "can't create the web storage folder " + options.storage_path);
        data = webkit_website_data_manager_new("base-data-directory", options.storage_path.c_str(),
                                               "base-cache-directory", options.storage_path.c_str(), nullptr);
        // The base folder keeps site data but not cookies; these need a store of their own.
        const auto cookies = (std::filesystem::path(options.storage_path) / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                     cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    auto* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

void GtkHost::run(const LoopOptions& options) {
    if (!on_gui_thread()) throw std::logic_error("the GUI loop runs on the thread that brought up the host");
    context_.reset(G_OBJECT(make_context(options)));
    auto* settings = webkit_settings_new();
    settings_.reset(G_OBJECT(settings));
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings, options.user_agent.c_str());

    for (auto& window : windows_) {
        if (window->gone()) continue;
        ++open_windows_;
        window->build(WEBKIT_WEB_CONTEXT(context_.get()), settings);
    }
    if (open_windows_ == 0) return;
    running_ = true;
    gtk_main();
    running_ = false;
}

}  // namespace

}  // namespace pellwick::platform

extern "C" __attribute__((visibility("default"))) pellwick::platform::WindowHost* pellwick_bring_up_window_host(
    const pellwick::platform::WindowModuleServices& services, std::string& why_not) {
    using namespace pellwick::platform;
    // Without a display GTK would fail noisily on the first widget; ask first, quietly.
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        why_not = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return nullptr;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        why_not =
            std::string("the display ") + (display && *display ? display : wayland) + " can't be opened";
        return nullptr;
    }
    pellwick::platform::services = services;
    return new GtkHost();
}
