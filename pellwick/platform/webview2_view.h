#pragma once
// One window's web view on WebView2: the controller and view made for a Win32 window, their settings, the
// page scripts, and the engine's events handed to the window's core. Everything here runs on the GUI
// thread, the COM single-threaded apartment where the engine calls back; every rule is the core's.
#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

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
};

class WebView2View {
  public:
    using Ready = std::function<void(HRESULT result, std::unique_ptr<WebView2View> view)>;
    // Starts making the view inside the window; `ready` gets it, or the engine's failure.
    // `events` may be null: a view without bridge or rules, whose new windows are refused all the same.
    static void create(ICoreWebView2Environment* environment, HWND parent, ViewSettings settings,
                       std::shared_ptr<WindowEvents> events, Ready ready);
    ~WebView2View();
    WebView2View(const WebView2View&) = delete;
    WebView2View& operator=(const WebView2View&) = delete;

    void load_url(const std::string& url);
    void load_html(const std::string& html);
    // The window's client area changed, the window moved, or it took the focus.
    void fit(const RECT& bounds);
    void parent_moved();
    void focus();

  private:
    WebView2View(Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller,
                 std::shared_ptr<WindowEvents> events);
    HRESULT set_up(const ViewSettings& settings, std::function<void(HRESULT)> done);
    void subscribe();

    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    std::shared_ptr<WindowEvents> events_;
    std::map<UINT64, std::string> navigations_;  // navigation id -> its address, until it completes
    std::vector<std::function<void()>> unsubscribe_;
};

// Whether the engine's error status is the network's failure (no answer, no connection, no name).
bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace pellwick::platform::win32
