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
    bool has_view() const { return view_ != nullptr; }

    // The environment double's work: a controller with a new view.
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> make_controller();

  private:
    Microsoft::WRL::ComPtr<ViewDouble> view_;  // the latest view made
};

}  // namespace pellwick::test
