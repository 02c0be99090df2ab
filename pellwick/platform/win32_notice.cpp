/*
 * Shows a page's notification as a balloon from an icon in the notification area. The icon belongs
 * to a hidden message-only window, and that window's procedure hands the shell's callbacks back to
 * the NoticeIcon. show adds the icon the first time and modifies it afterwards, keeping the click
 * action. A click, a timeout or the balloon being hidden removes the icon, and after a click the
 * kept action runs. The window's user data points at the object from construction until
 * destruction, when it is cleared so that later messages reach no object.
 */
#include "pellwick/platform/win32_notice.h"

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pellwick/platform/win32.h"
#include "pellwick/platform/windows_resources.h"

namespace pellwick::platform::win32 {
namespace {

// Copies as much of the text as the field holds, always ended by a null.
template <std::size_t N>
void put(wchar_t (&field)[N], const std::string& utf8) {
    const std::wstring text = widen(utf8);
    // N - 1 leaves room for the null, so a 128-character field holds at most 127 characters and
    // longer text is cut.
    const std::size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.c_str(), length, field);
    field[length] = L'\0';
}

HICON program_icon() {
    // Falls back to the system's default application icon.
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(PROGRAM_ICON))) return icon;
    return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION, for programs without an icon
}

}  // namespace

NoticeIcon::NoticeIcon() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &NoticeIcon::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = NOTICE_WINDOW_CLASS;
    RegisterClassExW(&window_class);  // fails harmlessly when an icon made it before
    window_.reset(CreateWindowExW(0, NOTICE_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
    if (!window_) throw last_error("can't create the notification window");
    // The object is attached after creation, since lpCreateParams is null; any message that
    // arrives earlier finds no object and goes to DefWindowProcW.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

NoticeIcon::~NoticeIcon() {
    remove();
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

void NoticeIcon::show(const Notice& notice) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.get();
    data.uID = NOTICE_ICON_ID;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = NOTICE_MESSAGE;
    data.hIcon = program_icon();
    put(data.szTip, notice.title);
    put(data.szInfoTitle, notice.title);
    put(data.szInfo, notice.body);
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    // While an icon is shown a new notice modifies it under the same id, so its balloon replaces
    // the earlier one.
    if (!Shell_NotifyIconW(shown_ ? NIM_MODIFY : NIM_ADD, &data))
        throw error(ERROR_GEN_FAILURE, "the notification area refused the notification");
    // The version is set only when the icon is first added.
    if (!shown_) {
        // Version 4: the event comes in the low word of the message's lParam.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    shown_ = true;
    // The click action is replaced only after the shell accepts the notice; on a throw the earlier
    // action stays.
    clicked_ = notice.clicked;
}

void NoticeIcon::remove() {
    clicked_ = nullptr;
    // remove on an icon not shown only forgets the click action.
    if (!std::exchange(shown_, false)) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.get();
    data.uID = NOTICE_ICON_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void NoticeIcon::event(UINT what) {
    switch (what) {
        case NIN_BALLOONUSERCLICK: {
            // Taken out before remove(), which clears clicked_, so the action can still run once
            // the icon is gone.
            auto clicked = std::move(clicked_);
            remove();
            if (clicked) clicked();
            break;
        }
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            remove();
            break;
        default:
            break;
    }
}

LRESULT CALLBACK NoticeIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<NoticeIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == NOTICE_MESSAGE) {
        self->event(LOWORD(lparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace pellwick::platform::win32
