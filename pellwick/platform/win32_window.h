#pragma once
// The program's top-level Win32 window: a fixed title, a size and a minimum size in pixels scaled to the
// monitor's DPI, the program's icon. Its methods are for the GUI thread only; the window host makes them
// callable from any thread.
#include <windows.h>

#include <functional>
#include <string>

namespace pellwick::platform::win32 {

struct WindowLayout {
    std::wstring title;
    // The client area's size and minimum size in pixels at 96 DPI; the window scales them to its monitor.
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};

struct WindowCallbacks {
    std::function<void(const RECT& client)> resized;  // the client area changed (the web view follows it)
    std::function<void()> moved;                      // the window moved (popups of the engine follow it)
    std::function<void()> focused;                    // the window took the keyboard focus
    std::function<void()> destroyed;                  // the window is gone (closed by the user or destroyed)
};

class NativeWindow {
  public:
    // Made hidden; show() brings it up.
    NativeWindow(const WindowLayout& layout, WindowCallbacks callbacks);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // Null once the window is gone.
    HWND handle() const { return window_; }
    // Each throws std::runtime_error once the window is gone.
    void show();
    void restore();
    void set_always_on_top(bool on_top);
    void destroy();
    // Flashes the window's taskbar button until the user brings the window to the foreground; nothing while
    // it is the foreground window already.
    void request_attention();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // The outer size that gives the client area this size (in pixels at 96 DPI) at the window's DPI.
    static SIZE outer_size(HWND window, int client_width, int client_height);
    HWND live() const;

    WindowLayout layout_;
    WindowCallbacks callbacks_;
    HWND window_ = nullptr;
};

}  // namespace pellwick::platform::win32
