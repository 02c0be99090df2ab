#pragma once
// The Windows window host: Win32 windows with a WebView2 view each, a message loop on the GUI thread (a COM
// single-threaded apartment), and the user told when the engine's runtime is missing. Tests make it with an
// engine double; bring_up_window_host() makes it with the SDK's loader.
#include <memory>
#include <string>

#include "pellwick/platform/webview2_engine.h"
#include "pellwick/platform/window_host.h"

namespace pellwick::platform::win32 {

// The page where the user gets the runtime.
inline constexpr const char* WEBVIEW2_DOWNLOAD_PAGE =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// What the user is told when the runtime is missing or fails to start; Yes opens the download page.
inline constexpr const char* RUNTIME_NEEDED_TEXT =
    "This program needs the Microsoft Edge WebView2 Runtime to show its window, and it is missing or could "
    "not "
    "be started on this computer.\n\n"
    "It comes with Windows 11 and current Windows 10. Open its download page in your browser now?";

// Made on the thread that will run the loop, which the real engine needs to be a COM single-threaded
// apartment already.
// `caption` is that of the box the host shows when the engine won't start.
std::unique_ptr<WindowHost> make_window_host(std::shared_ptr<WebView2Engine> engine, const std::string& caption);

// Tells the user that the runtime is needed, in a box captioned with the app's name, and opens the
// download page when they answer Yes.
void tell_runtime_needed(const std::string& caption);

}  // namespace pellwick::platform::win32
