// The window host on GTK 3 and WebKitGTK: one GtkWindow with a WebKitWebView per window. It supplies the
// contract's primitives only; the window's rules and the bridge are the core's (window_core.h).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pellwick/platform/gobject_ref.h"
#include "pellwick/platform/notification_service_gtk.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/window_host.h"
#include "pellwick/platform/window_module.h"

namespace pellwick::platform {
namespace {

using ScriptMessageReply = unique_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using CString = unique_handle<char, g_free>;
using UserScript = unique_handle<WebKitUserScript, webkit_user_script_unref>;
using SecurityOrigin = unique_handle<WebKitSecurityOrigin, webkit_security_origin_unref>;
using List = unique_handle<GList, g_list_free>;  // the list only; its items are owned elsewhere

// The GUI thread: work queued on the default main context. Unlike g_main_context_invoke, it never runs the
// work on the calling thread, even before the loop has started.
class GtkGuiThread : public GuiThread {
public:
    bool post(std::function<void()> work) override {
        if (ended_) return false;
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
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }
    bool is_current() const override { return std::this_thread::get_id() == thread_; }
    bool ended() const override { return ended_; }
    void end() { ended_ = true; }

private:
    std::thread::id thread_ = std::this_thread::get_id();
    std::atomic<bool> ended_{false};
};

// Refused or dropped connections and unknown host names; not cancelled loads, nor loads the engine
// stopped itself (a download, a policy change).
bool is_network_failure(const GError* error) {
    if (!error) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_RESOLVER_ERROR;
}

// A page's pending call, answered with the core's envelope as a string.
class GtkBridgeReply : public BridgeReply {
public:
    GtkBridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::share(context)) {}
    void send(const std::string& envelope) override {
        auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

private:
    ScriptMessageReply reply_;
    GRef<JSCContext> context_;
};

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    if (source.empty()) return;
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    // The page's own world has no name.
    UserScript script(world ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, nullptr, nullptr)
                            : webkit_user_script_new(source.c_str(), frames, when, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// A web view made before any window asks for one, so the engine starts its processes early; the first window
// takes it. Its content manager is the view's own (fixed when the view is made): the window adds its scripts.
struct SpareView {
    GRef<WebKitWebView> view;
    GRef<WebKitUserContentManager> content;
};

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(std::shared_ptr<GtkGuiThread> gui, WindowOptions options, std::function<void()> on_closed,
                  std::function<void()> on_loaded, std::shared_ptr<NotificationService> notices)
        : gui_(std::move(gui)), options_(std::move(options)), on_closed_(std::move(on_closed)),
          on_loaded_(std::move(on_loaded)), notices_(std::move(notices)) {}

    void destroy() override {
        on_gui([](GtkWindowImpl& self) {
            if (self.window_)
                gtk_widget_destroy(GTK_WIDGET(self.window_));
            else
                self.closed();
        });
    }
    void restore() override {
        on_gui([](GtkWindowImpl& self) { gtk_window_deiconify(self.window_); });
    }
    void show() override {
        on_gui([](GtkWindowImpl& self) {
            gtk_widget_show_all(GTK_WIDGET(self.window_));
            auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(self.window_));
            if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
                gtk_window_present_with_time(self.window_, gdk_x11_get_server_time(gdk_window));
            else
                gtk_window_present(self.window_);
        });
    }
    void set_always_on_top(bool on_top) override {
        on_gui([on_top](GtkWindowImpl& self) { gtk_window_set_keep_above(self.window_, on_top); });
    }
    void load_url(const std::string& url) override {
        on_gui([url](GtkWindowImpl& self) { webkit_web_view_load_uri(self.view_, url.c_str()); }, [&] {
            options_.url = url;
            options_.html.clear();
        });
    }
    void load_html(const std::string& html) override {
        on_gui([html](GtkWindowImpl& self) { webkit_web_view_load_html(self.view_, html.c_str(), nullptr); }, [&] {
            options_.html = html;
            options_.url.clear();
        });
    }

    void set_zoom(double level) override {
        on_gui([level](GtkWindowImpl& self) { webkit_web_view_set_zoom_level(self.view_, level); },
               [&] { options_.zoom = level; });
    }
    void request_attention() override {
        on_gui([](GtkWindowImpl& self) {
            if (!gtk_window_is_active(self.window_)) gtk_window_set_urgency_hint(self.window_, TRUE);
        });
    }
    void show_notice(const Notice& notice) override {
        on_gui([&notice](GtkWindowImpl& self) { self.notices_->show(notice); });
    }

    // Makes the widgets once the loop knows the web context, in the view made ahead when there is one; shows
    // the window.
    void build(WebKitWebContext* context, WebKitSettings* settings, SpareView spare);
    // The engine is about to write a download of this window's view.
    void download_started(WebKitDownload* download);
    WebKitWebView* view() const { return view_; }
    const std::shared_ptr<WindowEvents>& events() const { return options_.events; }
    bool gone() const { return gone_; }

private:
    // Runs the operation on the GUI thread once the window is built; before that, `before_built` (on the
    // GUI thread too) may record what the window is to show.
    void on_gui(std::function<void(GtkWindowImpl&)> operation, std::function<void()> before_built = {}) {
        run_on_gui(*gui_, [&] {
            if (gone_) throw std::runtime_error("the window is gone");
            if (window_)
                operation(*this);
            else if (before_built)
                before_built();
        });
    }
    void closed();
    void install_bridge(WebKitUserContentManager* content);

    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer);
    static void on_notification_clicked(WebKitNotification*, gpointer);
    static void on_active_changed(GObject*, GParamSpec*, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    static gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer);
    static void on_download_failed(WebKitDownload*, GError*, gpointer);
    static void on_download_finished(WebKitDownload*, gpointer);

    std::shared_ptr<GtkGuiThread> gui_;
    WindowOptions options_;
    std::function<void()> on_closed_;
    std::function<void()> on_loaded_;
    std::shared_ptr<NotificationService> notices_;
    double scrolled_ = 0;  // smooth Ctrl+wheel scrolling not yet taken as a zoom step
    GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> gone_{false};
};

void GtkWindowImpl::closed() {
    if (gone_.exchange(true)) return;
    const bool was_open = window_ != nullptr;
    window_ = nullptr;
    view_ = nullptr;
    if (was_open) on_closed_();
}

void GtkWindowImpl::install_bridge(WebKitUserContentManager* content) {
    const auto scripts = options_.events->bridge_scripts(BridgeTransport::isolated_world);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER_NAME,
                                                                           BRIDGE_WORLD_NAME);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER_NAME).c_str(),
                     G_CALLBACK(on_script_message), this);
    add_script(content, scripts.isolated_world, BRIDGE_WORLD_NAME);
    add_script(content, scripts.page_world, nullptr);
}

SpareView make_view(WebKitWebContext* context, WebKitSettings* settings) {
    SpareView made;
    made.content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Held by a reference of its own until a window holds it.
    made.view = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "user-content-manager",
                     made.content.get(), nullptr))));
    return made;
}

void GtkWindowImpl::build(WebKitWebContext* context, WebKitSettings* settings, SpareView spare) {
    if (gone_) return;
    if (!spare.view) spare = make_view(context, settings);
    if (options_.events) install_bridge(spare.content.get());
    view_ = spare.view.get();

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
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));  // the window's own reference from now

    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    if (options_.events) {
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
        g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
        // On the window, so the keys are seen before the page (or the engine) takes them.
        g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
    }
    webkit_web_view_set_zoom_level(view_, options_.zoom);

    if (!options_.url.empty())
        webkit_web_view_load_uri(view_, options_.url.c_str());
    else
        webkit_web_view_load_html(view_, options_.html.c_str(), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWindowImpl*>(self)->closed(); }

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<GtkWindowImpl*>(data)->options_.events->new_window_requested(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<GtkWindowImpl*>(data)->options_.events->new_window_requested(uri ? uri : "");
    return nullptr;
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                       gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    return self.options_.events->load_failed(failing_uri ? failing_uri : "", is_network_failure(error));
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self.on_loaded_) std::exchange(self.on_loaded_, nullptr)();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<GtkWindowImpl*>(data)->options_.events->load_committed(uri ? uri : "");
}

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    auto answer = std::make_shared<GtkBridgeReply>(reply, jsc_value_get_context(value));
    BridgeMessage message;
    if (jsc_value_is_string(value)) message.text = CString(jsc_value_to_string(value)).get();
    // Only the top frame has the handler; its origin travels in the message from the isolated world.
    const char* shown = self.view_ ? webkit_web_view_get_uri(self.view_) : nullptr;
    message.shown_uri = shown ? shown : "";
    message.top_frame = true;
    self.options_.events->bridge_message(message, std::move(answer));
    return TRUE;
}

// The kinds of permission a request asks for: a call's request is for the camera and the microphone at once.
std::vector<Permission> permission_kinds(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::notifications};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Sharing the screen is neither camera nor microphone.
        if (webkit_user_media_permission_is_for_display_device(media)) return {Permission::other};
        std::vector<Permission> kinds;
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(Permission::camera);
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(Permission::microphone);
        if (kinds.empty()) kinds.push_back(Permission::other);
        return kinds;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {Permission::media_devices};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::geolocation};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::clipboard};
    return {Permission::other};
}

gboolean GtkWindowImpl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    const char* shown = webkit_web_view_get_uri(view);
    // Granted only when every kind asked for is; denied when any is.
    auto answer = PermissionAnswer::allow;
    for (const auto kind : permission_kinds(request)) {
        PermissionRequest asked;
        asked.kind = kind;
        asked.shown_uri = shown ? shown : "";
        const auto one = self.options_.events->permission_requested(asked);
        if (one == PermissionAnswer::deny || answer == PermissionAnswer::deny)
            answer = PermissionAnswer::deny;
        else if (one == PermissionAnswer::engine_default)
            answer = PermissionAnswer::engine_default;
    }
    if (answer == PermissionAnswer::engine_default) return FALSE;
    if (answer == PermissionAnswer::allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkWindowImpl*>(data)->options_.events->web_process_ended();
}

// The engine shows the notification through the desktop's notification service itself (returning FALSE
// leaves that to it); the window only learns of it and of its click.
gboolean GtkWindowImpl::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    g_signal_connect(notification, "clicked", G_CALLBACK(on_notification_clicked), data);
    self.options_.events->notification_shown();
    return FALSE;
}

void GtkWindowImpl::on_notification_clicked(WebKitNotification*, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    if (!self.gone_) self.options_.events->notification_clicked();
}

void GtkWindowImpl::on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    if (self.window_ && gtk_window_is_active(self.window_)) gtk_window_set_urgency_hint(self.window_, FALSE);
}

gboolean GtkWindowImpl::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Ctrl with or without Shift (Ctrl+plus is Ctrl+Shift+= on many layouts), and no other modifier.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    ZoomStep step;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        step = ZoomStep::in;
        break;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        step = ZoomStep::out;
        break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        step = ZoomStep::reset;
        break;
    default:
        return FALSE;
    }
    static_cast<GtkWindowImpl*>(data)->options_.events->zoom_requested(step);
    return TRUE;
}

gboolean GtkWindowImpl::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    auto& self = *static_cast<GtkWindowImpl*>(data);
    if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN) {
        self.options_.events->zoom_requested(event->direction == GDK_SCROLL_UP ? ZoomStep::in : ZoomStep::out);
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        // A touchpad scrolls in small parts: one step per wheel notch's worth.
        self.scrolled_ += event->delta_y;
        while (self.scrolled_ <= -1 || self.scrolled_ >= 1) {
            const bool in = self.scrolled_ < 0;
            self.scrolled_ += in ? 1 : -1;
            self.options_.events->zoom_requested(in ? ZoomStep::in : ZoomStep::out);
        }
    }
    return TRUE;
}

// The user's download folder: XDG_DOWNLOAD_DIR (user-dirs.dirs), else ~/Downloads as the desktop would
// make it.
std::filesystem::path download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::uint64_t download_id(WebKitDownload* download) { return reinterpret_cast<std::uintptr_t>(download); }

void GtkWindowImpl::download_started(WebKitDownload* download) {
    if (!options_.events) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), this);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), this);
}

gboolean GtkWindowImpl::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    DownloadRequest request;
    request.id = download_id(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    request.uri = uri ? uri : "";
    request.suggested_name = suggested ? suggested : "";
    request.folder = download_folder();
    const auto file = self.options_.events->download_started(request);
    if (file.empty()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // This version of the engine takes the destination as a file: address.
    CString destination(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, destination.get());
    return TRUE;
}

// "failed" comes first, then "finished" for every download.
constexpr const char* DOWNLOAD_FAILED = "pellwick-download-failed";

void GtkWindowImpl::on_download_failed(WebKitDownload* download, GError*, gpointer) {
    g_object_set_data(G_OBJECT(download), DOWNLOAD_FAILED, GINT_TO_POINTER(1));
}

void GtkWindowImpl::on_download_finished(WebKitDownload* download, gpointer data) {
    auto& self = *static_cast<GtkWindowImpl*>(data);
    bool complete = g_object_get_data(G_OBJECT(download), DOWNLOAD_FAILED) == nullptr;
    // A connection closed before the declared length is reported as a finished download: it is not.
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 declared = response ? webkit_uri_response_get_content_length(response) : 0;
    if (declared > 0 && webkit_download_get_received_data_length(download) != declared) complete = false;
    self.options_.events->download_ended(download_id(download), complete);
}

class GtkHost : public WindowHost {
public:
    // `app_name` and `icon` name the program to the desktop's notification service.
    GtkHost(const char* app_name, const char* icon)
        : notices_(std::make_shared<NotificationService>(app_name ? app_name : "", icon ? icon : "")) {}

    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        auto window = std::make_shared<GtkWindowImpl>(
            gui_, options, [this] { window_closed(); }, [this] { check_spelling(); }, notices_);
        windows_.push_back(window);
        return window;
    }

    void prepare(const LoopOptions& options) override;
    void run(const LoopOptions& options) override;
    std::shared_ptr<GuiThread> gui() override { return gui_; }

private:
    void window_closed() {
        if (--open_windows_ == 0 && running_) gtk_main_quit();
    }
    static GRef<WebKitWebContext> make_context(const LoopOptions& options);
    static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
    static void on_initialize_notifications(WebKitWebContext*, gpointer);
    // Spell checking loads its dictionaries at once: started once the first page has loaded, it costs the
    // window's start nothing.
    void check_spelling();

    std::vector<std::string> spelling_languages_;
    std::shared_ptr<GtkGuiThread> gui_ = std::make_shared<GtkGuiThread>();
    std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
    std::shared_ptr<NotificationService> notices_;
    int open_windows_ = 0;
    bool running_ = false;
    GRef<WebKitWebContext> context_;
    GRef<WebKitSettings> settings_;
    SpareView spare_;
};

GRef<WebKitWebContext> GtkHost::make_context(const LoopOptions& options) {
    GRef<WebKitWebsiteDataManager> data;
    if (options.private_mode || options.storage_path.empty()) {
        data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    } else {
        std::error_code error;
        std::filesystem::create_directories(options.storage_path, error);
        if (error) throw std::system_error(error, "can't create the web storage folder " + options.storage_path);
        data = GRef<WebKitWebsiteDataManager>::adopt(
            webkit_website_data_manager_new("base-data-directory", options.storage_path.c_str(),
                                            "base-cache-directory", options.storage_path.c_str(), nullptr));
        // The base folder keeps site data but not cookies; these need a store of their own.
        const auto cookies = (std::filesystem::path(options.storage_path) / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
}

void GtkHost::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& self = *static_cast<GtkHost*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    for (auto& window : self.windows_)
        if (view && !window->gone() && window->view() == view) return window->download_started(download);
    // Not started by a page of ours (the view is gone): nowhere to account for it.
    webkit_download_cancel(download);
}

// A new web process asks which origins may show notifications: those the core grants them unasked.
void GtkHost::on_initialize_notifications(WebKitWebContext* context, gpointer data) {
    auto& self = *static_cast<GtkHost*>(data);
    std::vector<SecurityOrigin> origins;
    List allowed;
    for (auto& window : self.windows_) {
        if (window->gone() || !window->events()) continue;
        for (const auto& origin : window->events()->granted_origins(Permission::notifications)) {
            origins.emplace_back(webkit_security_origin_new_for_uri(origin.c_str()));
            allowed.reset(g_list_prepend(allowed.release(), origins.back().get()));
        }
    }
    webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

void GtkHost::check_spelling() {
    if (spelling_languages_.empty() || !context_) return;
    std::vector<const gchar*> languages;
    for (const auto& language : spelling_languages_) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_.get(), languages.data());
    webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
    spelling_languages_.clear();
}

void GtkHost::prepare(const LoopOptions& options) {
    if (context_) return;
    context_ = make_context(options);
    settings_ = GRef<WebKitSettings>::adopt(webkit_settings_new());
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings_.get(), options.user_agent.c_str());
    // Calls in the chat: the camera and microphone (granted by the core's table) and WebRTC, both off by default.
    webkit_settings_set_enable_media_stream(settings_.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings_.get(), TRUE);
    spelling_languages_ = options.spelling_languages;
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    g_signal_connect(context_.get(), "initialize-notification-permissions", G_CALLBACK(on_initialize_notifications),
                     this);
    // The first view starts the engine's network process: made now, it comes up while the program waits. (A
    // blank load to start the web process as well was measured slower: the first page then waits for it.)
    spare_ = make_view(context_.get(), settings_.get());
}

void GtkHost::run(const LoopOptions& options) {
    if (!gui_->is_current()) throw std::logic_error("the GUI loop runs on the thread that brought up the host");
    // However the loop ends, work posted from now on fails at once instead of waiting for it.
    struct EndOnExit {
        GtkGuiThread& gui;
        ~EndOnExit() { gui.end(); }
    } end_on_exit{*gui_};

    prepare(options);
    for (auto& window : windows_) {
        if (window->gone()) continue;
        ++open_windows_;
        window->build(context_.get(), settings_.get(), std::exchange(spare_, {}));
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
    // Without a display GTK would fail noisily on the first widget; ask first, quietly.
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        why_not = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return nullptr;
    }
    // The desktop matches windows to the program's desktop entry by their class: both parts of WM_CLASS.
    // The name before GTK starts; the class after, since starting GTK sets it anew from the name, capitalised.
    if (services.window_class) g_set_prgname(services.window_class);
    if (!gtk_init_check(nullptr, nullptr)) {
        why_not = std::string("the display ") + (display && *display ? display : wayland) + " can't be opened";
        return nullptr;
    }
    if (services.window_class) gdk_set_program_class(services.window_class);
    return new pellwick::platform::GtkHost(services.app_name, services.window_class);
}
