#pragma once
// One window's web view on WebView2: the controller and view made for a Win32 window, their settings, the
// page scripts, and the engine's events handed to the window's core. Everything here runs on the GUI
// thread, the COM single-threaded apartment where the engine calls back; every rule is the core's.
#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pellwick/platform/window_host.h"

namespace pellwick::platform::win32 {

struct ViewSettings {
    std::wstring user_agent;
    std::string url;   // the first page: an address, or else
    std::string html;  // an HTML text
    double zoom = 1.0;
};

// What the view needs of its window.
struct ViewWindow {
    // Shows a page's notification as one of the program's own; throws when it can't.
    std::function<void(const Notice& notice)> show_notice;
    // The engine's browser process ended: the view is dead and the window has to make another.
    std::function<void()> engine_ended;
};

class WebView2View {
  public:
    using Ready = std::function<void(HRESULT result, std::unique_ptr<WebView2View> view)>;
    // Starts making the view inside the window; `ready` gets it, or the engine's failure.
    // `events` may be null: a view without bridge or rules, whose new windows are refused all the same.
    static void create(ICoreWebView2Environment* environment, HWND parent, ViewSettings settings,
                       std::shared_ptr<WindowEvents> events, ViewWindow window, Ready ready);
    ~WebView2View();
    WebView2View(const WebView2View&) = delete;
    WebView2View& operator=(const WebView2View&) = delete;

    void load_url(const std::string& url);
    void load_html(const std::string& html);
    // The window's client area changed, the window moved, or it took the focus.
    void fit(const RECT& bounds);
    void parent_moved();
    void focus();
    void set_zoom(double level);

  private:
    WebView2View(Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller, std::shared_ptr<WindowEvents> events,
                 ViewWindow window);
    HRESULT set_up(const ViewSettings& settings, std::function<void(HRESULT)> done);
    void subscribe();
    // The engine's events for permissions, downloads, notifications, recovery and zoom
    // (webview2_view_events.cpp).
    void subscribe_app_events();
    void watch_frame(Microsoft::WRL::ComPtr<ICoreWebView2Frame> frame);
    void permission_requested(ICoreWebView2PermissionRequestedEventArgs* args, bool top_frame);
    void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    void notification_received(ICoreWebView2NotificationReceivedEventArgs* args);
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    bool zoom_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    void zoom_changed();
    // Grants the notification permission up front to the origins the core names, so that their pages find
    // it granted before they ask.
    void grant_notifications();
    // Keeps the subscription until the view goes.
    template <typename Source, typename Remove>
    void keep(Source source, Remove remove, EventRegistrationToken token) {
        unsubscribe_.push_back([source, remove, token] { (source.Get()->*remove)(token); });
    }

    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    std::shared_ptr<WindowEvents> events_;
    ViewWindow window_;
    std::map<UINT64, std::string> navigations_;  // navigation id -> its address, until it completes
    std::vector<std::function<void()>> unsubscribe_;
    double zoom_ = 1.0;                           // the zoom the core set
    std::uint64_t downloads_ = 0;                 // the last download's number
    std::vector<std::string> granted_notifications_;
};

// A text the engine allocated, as UTF-8 or as it is; the engine's copy is freed.
std::string take_text(LPWSTR text);
std::wstring take_wide_text(LPWSTR text);
// The address the view shows.
std::string shown_uri(ICoreWebView2* view);

// Whether the engine's error status is the network's failure (no answer, no connection, no name).
bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace pellwick::platform::win32
