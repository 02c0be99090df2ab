#pragma once
// The engine through the SDK's own loader, WebView2Loader.dll. The program is one executable that the
// installer copies alone, and GCC can't link the SDK's static loader library, so the program carries the
// DLL inside itself as a resource, writes it out beside itself and loads it by its full path.
#include <filesystem>
#include <memory>

#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/webview2_engine.h"
#include "pellwick/platform/win32.h"

namespace pellwick::platform::win32 {

class WebView2Loader : public WebView2Engine {
  public:
    // Writes the carried loader into the folder (unless the same bytes are there) and loads it. Throws
    // std::runtime_error when the program carries none or it can't be written or loaded.
    explicit WebView2Loader(const std::filesystem::path& folder);

    std::optional<std::wstring> runtime_version() override;
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override;

    const std::filesystem::path& path() const { return path_; }

  private:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

    std::filesystem::path path_;
    // Open with no write sharing from the check of its bytes on: what was checked is what is loaded.
    win32::unique_handle file_;
    platform::unique_handle<HINSTANCE__, FreeLibrary> module_;
    CreateEnvironment create_environment_ = nullptr;
    AvailableVersion available_version_ = nullptr;
};

// The name of the loader's file once written out.
inline constexpr const wchar_t* WEBVIEW2_LOADER_FILE = L"WebView2Loader.dll";

}  // namespace pellwick::platform::win32
