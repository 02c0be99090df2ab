#pragma once
// The program's own notifications on Windows: a balloon from the program's icon in the notification area.
// The icon is there only while a balloon shows: it goes when the balloon goes, is clicked, or its owner goes.
#include <windows.h>

#include <functional>

#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/window_host.h"

namespace pellwick::platform::win32 {

// The class of the message-only window that receives the icon's messages, and the message it receives.
inline constexpr const wchar_t* NOTICE_WINDOW_CLASS = L"PellwickNoticeIcon";
inline constexpr UINT NOTICE_MESSAGE = WM_APP + 1;
inline constexpr UINT NOTICE_ICON_ID = 1;

class NoticeIcon {
  public:
    // Made on the GUI thread, where the clicks are then handled.
    NoticeIcon();
    ~NoticeIcon();
    NoticeIcon(const NoticeIcon&) = delete;
    NoticeIcon& operator=(const NoticeIcon&) = delete;

    // Shows the notice in a balloon, in place of one still shown. Throws std::system_error when the shell
    // refuses it.
    void show(const Notice& notice);

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void event(UINT what);
    void remove();

    platform::unique_handle<HWND__, DestroyWindow> window_;
    std::function<void()> clicked_;
    bool shown_ = false;
};

}  // namespace pellwick::platform::win32
