#include "pellwick/platform/win32_gui_thread.h"

#include <utility>

#include "pellwick/platform/win32.h"

namespace pellwick::platform::win32 {
namespace {

constexpr const wchar_t* CLASS_NAME = L"PellwickGuiThread";
constexpr UINT RUN_QUEUED = WM_APP + 1;

}  // namespace

Win32GuiThread::Win32GuiThread() : thread_id_(GetCurrentThreadId()) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32GuiThread::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = CLASS_NAME;
    // A second registration (a second host in the same process) fails harmlessly.
    RegisterClassExW(&window_class);
    window_.reset(CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), this));
    if (!window_) throw last_error("can't make the GUI thread's message window");
}

Win32GuiThread::~Win32GuiThread() {
    end();
    // The last owner may be another thread, where the window can't be destroyed: it then only forgets this
    // object, and goes with the GUI thread.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool Win32GuiThread::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
    // Each message runs whatever is queued, so should one be refused (a full message queue) the work still
    // runs with the next.
    PostMessageW(window_.get(), RUN_QUEUED, 0, 0);
    return true;
}

bool Win32GuiThread::is_current() const { return GetCurrentThreadId() == thread_id_; }

bool Win32GuiThread::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void Win32GuiThread::end() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a piece of work may hold what waits for the lock.
}

void Win32GuiThread::run_queued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || ended_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

LRESULT CALLBACK Win32GuiThread::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == RUN_QUEUED) {
        if (auto* self = reinterpret_cast<Win32GuiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->run_queued();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace pellwick::platform::win32
