/*
 * Opens the program's top-level Win32 window and routes its messages to the NativeWindow that made
 * it. The window class's procedure finds the object through the pointer passed to CreateWindowExW
 * and stored in GWLP_USERDATA at WM_NCCREATE. The window is created at the layout's 96-DPI size
 * and then resized so that its client area has that size at its monitor's DPI. Messages feed the
 * minimum track size, DPI moves and the size, move and focus callbacks. At WM_NCDESTROY the handle
 * and callbacks are dropped, so later calls throw through live().
 */
#include "pellwick/platform/win32_window.h"

#include <stdexcept>
#include <utility>

#include "pellwick/platform/win32.h"
#include "pellwick/platform/windows_resources.h"

namespace pellwick::platform::win32 {
namespace {

constexpr const wchar_t* CLASS_NAME = L"PellwickWindow";
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD EX_STYLE = 0;
constexpr int BASE_DPI = 96;

// Runs on every construction; a failed registration is not checked, so a second window reuses the
// class already registered.
void register_class(WNDPROC procedure) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The program's icon where the executable carries one (the program does; test programs may not).
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(PROGRAM_ICON));
    if (!window_class.hIcon)
        window_class.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    window_class.lpszClassName = CLASS_NAME;
    RegisterClassExW(&window_class);  // fails harmlessly when a window made it before
}

}  // namespace

// The layout is kept because WM_GETMINMAXINFO reads its minimum size for as long as the window
// lives.
NativeWindow::NativeWindow(const WindowLayout& layout, WindowCallbacks callbacks)
    : layout_(layout), callbacks_(std::move(callbacks)) {
    register_class(&NativeWindow::procedure);
    // Made at the base size first: the DPI that counts is that of the monitor the window lands on.
    window_ = CreateWindowExW(EX_STYLE, CLASS_NAME, layout_.title.c_str(), STYLE, CW_USEDEFAULT, CW_USEDEFAULT,
                              layout_.width, layout_.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    // A throw here leaves no NativeWindow, so the destructor never runs for it.
    if (!window_) throw last_error("can't create the window");
    // At 144 DPI, say, an 800 by 600 layout gives a 1200 by 900 client area plus the frame of this
    // style.
    const SIZE size = outer_size(window_, layout_.width, layout_.height);
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

NativeWindow::~NativeWindow() {
    if (window_) {
        // Gone with its owner: nothing of it calls back any more.
        callbacks_ = {};
        // The callbacks were emptied first, so the WM_NCDESTROY this causes finds no destroyed
        // callback to run.
        DestroyWindow(window_);
    }
}

// window_ is nulled at WM_NCDESTROY, whether the user closed the window or destroy() did.
HWND NativeWindow::live() const {
    if (!window_) throw std::runtime_error("the window is gone");
    return window_;
}

void NativeWindow::show() {
    const HWND window = live();
    // A minimized window is restored to its former size; a plain SW_SHOW would leave it minimized.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

void NativeWindow::restore() { ShowWindow(live(), SW_RESTORE); }

void NativeWindow::set_always_on_top(bool on_top) {
    if (!SetWindowPos(live(), on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        throw last_error("can't change the window's place on top");
}

void NativeWindow::request_attention() {
    const HWND window = live();
    if (GetForegroundWindow() == window) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = window;
    // FLASHW_TIMERNOFG keeps the flashing going until the window comes to the foreground.
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

void NativeWindow::destroy() {
    // On success, WM_NCDESTROY has already nulled the handle and run the destroyed callback before
    // this returns.
    if (!DestroyWindow(live())) throw last_error("can't destroy the window");
}

SIZE NativeWindow::outer_size(HWND window, int client_width, int client_height) {
    const UINT dpi = GetDpiForWindow(window);
    // MulDiv rounds the scaled size: a width of 801 at 120 DPI gives 1001.25, which becomes 1001.
    RECT rect{0, 0, MulDiv(client_width, static_cast<int>(dpi), BASE_DPI),
              MulDiv(client_height, static_cast<int>(dpi), BASE_DPI)};
    AdjustWindowRectExForDpi(&rect, STYLE, FALSE, EX_STYLE, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK NativeWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // lpCreateParams carries the this pointer from the constructor; messages that arrive before
    // WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(window, message, wparam, lparam);
}

LRESULT NativeWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO: {
            // Recomputed on each query, so the minimum follows the DPI of the monitor the window
            // is on now.
            const SIZE minimum = outer_size(window, layout_.min_width, layout_.min_height);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {minimum.cx, minimum.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window's size in scaled pixels on the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // A minimized window reports an empty client area, which would shrink the web view to
            // nothing.
            if (callbacks_.resized && wparam != SIZE_MINIMIZED) {
                RECT client{};
                GetClientRect(window, &client);
                callbacks_.resized(client);
            }
            break;
        case WM_MOVE:
            if (callbacks_.moved) callbacks_.moved();
            break;
        case WM_SETFOCUS:
            if (callbacks_.focused) callbacks_.focused();
            break;
        case WM_NCDESTROY: {
            // The handle and the pointer are cleared before anything runs, so no later message
            // reaches this object. The callback is moved into a local and the members are emptied
            // before the call, so destroyed may delete the NativeWindow without the rest of this
            // case touching it.
            window_ = nullptr;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            const auto destroyed = std::move(callbacks_.destroyed);
            callbacks_ = {};
            if (destroyed) destroyed();
            return DefWindowProcW(window, message, wparam, lparam);
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace pellwick::platform::win32
