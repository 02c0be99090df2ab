// The guard on Windows: a named mutex in the current logon's namespace, and the running copy's window
// found by its title.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/instance.h"
#include "pellwick/platform/unique_handle.h"

namespace pellwick::desktop {
namespace {

using Handle = platform::unique_handle<void, &CloseHandle>;

constexpr DWORD ALREADY_EXISTS = 183;  // ERROR_ALREADY_EXISTS
constexpr int RESTORE = 9;             // SW_RESTORE
constexpr UINT INFORMATION = 64;       // MB_ICONINFORMATION with a single OK button

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// Held until the process ends; the program never closes it itself.
class MutexLock : public InstanceLock {
  public:
    explicit MutexLock(Handle mutex) : mutex_(std::move(mutex)) {}
    // The running copy's window is found by its title; nothing needs to listen.
    void on_activate(ActivateHandler) override {}

  private:
    Handle mutex_;
};

}  // namespace

namespace detail {

std::unique_ptr<InstanceLock> single_instance_in(const std::filesystem::path&) {
    Handle mutex(CreateMutexW(nullptr, FALSE, wide(MUTEX_NAME).c_str()));
    const DWORD error = GetLastError();
    // Closed at once by the handle's owner: a start that loses never keeps the mutex alive.
    if (mutex && error == ALREADY_EXISTS) return nullptr;
    // No handle for another reason: the start counts as holding the lock and runs unguarded.
    if (!mutex) return unguarded_lock();
    return std::make_unique<MutexLock>(std::move(mutex));
}

bool show_running_window_in(const std::filesystem::path&, std::chrono::milliseconds) {
    HWND window = FindWindowW(nullptr, wide(APP_NAME).c_str());
    if (!window || !IsWindowVisible(window)) return false;
    ShowWindow(window, RESTORE);
    SetForegroundWindow(window);
    return true;
}

}  // namespace detail

void message(std::string_view text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(APP_NAME).c_str(), INFORMATION);
}

}  // namespace pellwick::desktop
#endif
