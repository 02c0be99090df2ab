#pragma once
// What the Windows window host needs of the web engine before it has an environment: whether a runtime is
// installed, and an environment. The program gets both from the SDK's loader (webview2_loader.h); tests put
// a double of the engine's objects behind the same interfaces.
#include <WebView2.h>
#include <windows.h>

#include <optional>
#include <string>

namespace pellwick::platform::win32 {

class WebView2Engine {
  public:
    virtual ~WebView2Engine() = default;
    // The installed runtime's version, or nothing when there is none the program can use.
    virtual std::optional<std::wstring> runtime_version() = 0;
    // Starts making the environment whose cookies and site data live in the folder; the handler is called
    // on this (the GUI) thread with the outcome.
    virtual HRESULT create_environment(const std::wstring& user_data_folder,
                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) = 0;
};

}  // namespace pellwick::platform::win32
