#pragma once
// A double of the WebView2 engine behind the SDK's own COM interfaces (environment, controller, view,
// settings, event arguments), for driving the window host's wiring under Wine, where no runtime exists. It
// answers at once, on the calling thread, what the real engine answers later on the GUI thread; whatever the
// wiring does not use answers E_NOTIMPL. Use it on the GUI thread only.
#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/platform/webview2_engine.h"

namespace pellwick::test {

class ViewDouble;
class ControllerDouble;

// A permission state the host set in the profile, ahead of any request.
struct ProfileGrant {
    COREWEBVIEW2_PERMISSION_KIND kind;
    std::wstring origin;
    COREWEBVIEW2_PERMISSION_STATE state;
    bool operator==(const ProfileGrant&) const = default;
};

// What the host made of a page's permission request.
struct PermissionAnswered {
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    bool saves_in_profile = true;
    bool handled = false;  // by a frame's handler, so that the view's is not asked
};

// What the host made of a download about to start.
struct DownloadAnswered {
    bool handled = false;  // the engine's download dialog is hidden
    bool cancelled = false;
    std::wstring result_file_path;
};

// What reached the engine.
struct EngineRecord {
    std::wstring user_data_folder;
    std::optional<std::wstring> user_agent;
    std::optional<bool> status_bar;
    std::vector<std::wstring> scripts;
    std::vector<std::wstring> navigations;  // addresses, and "html:" + text for pages made from HTML
    std::vector<std::wstring> posted;       // web messages sent to the page
    std::optional<RECT> bounds;
    bool closed = false;
    int controllers = 0;                    // views made, a new one after the browser process ended
    std::vector<ProfileGrant> grants;
    std::vector<double> zoom_factors;       // set by the host
    std::vector<std::wstring> notification_reports;  // "shown", "clicked", in order
    bool download_cancelled = false;        // the latest download's operation was cancelled
};

class EngineDouble : public platform::win32::WebView2Engine {
  public:
    EngineDouble();
    ~EngineDouble() override;

    std::optional<std::wstring> runtime_version() override { return runtime_; }
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override;

    // What the engine answers: no runtime, or an environment that fails to start.
    std::optional<std::wstring> runtime_ = L"130.0.2849.80";
    HRESULT environment_result = S_OK;

    EngineRecord record;

    // The page shown now posts the text from a document at `source` (the top-level document's URI).
    void page_posts(const std::wstring& source, const std::wstring& text);
    // The page asks for a new window; answers whether the request came back handled.
    bool page_opens_window(const std::wstring& uri);
    // The latest navigation ends: committed and completed, or failed with the status.
    void navigation_succeeds();
    void navigation_fails(COREWEBVIEW2_WEB_ERROR_STATUS status);
    // The address the view shows.
    std::wstring shown() const;

    // The top document, or a frame of the page at `uri`, asks for a permission. A frame's request reaches the
    // view's handler too unless the frame's marked it handled, as in the engine.
    PermissionAnswered page_asks_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri);
    PermissionAnswered frame_asks_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri);
    // A download starts: the engine would write `engine_path`, and announces `total` bytes (-1: unknown).
    DownloadAnswered download_starts(const std::wstring& uri, const std::wstring& engine_path, INT64 total);
    // The latest download stops in the state, with the bytes received.
    void download_ends(COREWEBVIEW2_DOWNLOAD_STATE state, INT64 received);
    // One of the engine's processes ended.
    void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The page shows a notification; answers whether the host took it to show itself.
    bool page_notifies(const std::wstring& title, const std::wstring& body);
    // A key goes down with the thread's keyboard state as it is; answers whether the host handled it.
    bool key_down(UINT key);
    // The user zoomed the page the engine's own way (Ctrl+wheel) to the factor.
    void user_zooms(double factor);
    double zoom_factor() const;
    bool has_view() const { return view_ != nullptr; }

    // The environment double's work: a controller with a new view.
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> make_controller();

  private:
    Microsoft::WRL::ComPtr<ViewDouble> view_;  // the latest view made
    Microsoft::WRL::ComPtr<ControllerDouble> controller_;
};

}  // namespace pellwick::test
