#pragma once
// One window's web view on WebView2: the controller and view made for a Win32 window, their settings, the
// page scripts, and the engine's events turned into the calls of a ViewSink. Everything here runs on the GUI
// thread, the COM single-threaded apartment where the engine calls back.
#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellwick::platform::win32 {

// Sends a reply to the page that sent a message, while the view still shows that page's origin.
class ViewReply {
  public:
    virtual ~ViewReply() = default;
    virtual void send(const std::string& envelope) = 0;
};

// What the engine reports, in the engine's words made neutral. Called on the GUI thread.
class ViewSink {
  public:
    virtual ~ViewSink() = default;
    // A web message of the top-level document: its text, the sender document's URI and the view's address.
    virtual void web_message(const std::string& text, const std::string& source_uri, const std::string& shown_uri,
                             std::shared_ptr<ViewReply> reply) = 0;
    // The page asked for a new window (window.open, target=_blank); the engine's window is always refused.
    virtual void new_window_requested(const std::string& uri) = 0;
    // A main-frame navigation failed; true when the sink took it over (it shows a page of its own).
    virtual bool load_failed(const std::string& uri, bool network_error) = 0;
    // A main-frame navigation committed (its content started to load).
    virtual void load_committed(const std::string& uri) = 0;
};

struct ViewSettings {
    std::wstring user_agent;
    std::vector<std::wstring> scripts;  // run at document creation of every document
    std::string url;                    // the first page: an address, or else
    std::string html;                   // an HTML text
};

class WebView2View {
  public:
    using Ready = std::function<void(HRESULT result, std::unique_ptr<WebView2View> view)>;
    // Starts making the view inside the window; `ready` gets it, or the engine's failure.
    static void create(ICoreWebView2Environment* environment, HWND parent, ViewSettings settings,
                       std::shared_ptr<ViewSink> sink, Ready ready);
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
    WebView2View(Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller, std::shared_ptr<ViewSink> sink);
    HRESULT set_up(const ViewSettings& settings, std::function<void(HRESULT)> done);
    void subscribe();

    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> view_;
    std::shared_ptr<ViewSink> sink_;
    std::map<UINT64, std::string> navigations_;  // navigation id -> its address, until it completes
    std::vector<std::function<void()>> unsubscribe_;
};

// Whether the engine's error status is the network's failure (no answer, no connection, no name).
bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace pellwick::platform::win32
