/*
 * Routes every question and message through one replaceable box function, which starts as the
 * system message box and can be swapped through detail::set_message_box.
 */
#include "pellwick/desktop_install/dialogs.h"

#include <windows.h>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace {

int system_box(const std::string& text, unsigned style) {
    using platform::win32::widen;
    return MessageBoxW(nullptr, widen(text).c_str(), widen(APP_NAME).c_str(), style);
}

// A function-local static, so ask, tell and set_message_box all share one box that is set up on
// first use.
detail::Dialog& current_box() {
    static detail::Dialog box = system_box;
    return box;
}

}  // namespace

bool ask(std::string_view question) {
    return current_box()(std::string(question), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void tell(std::string_view message, bool error) {
    current_box()(std::string(message), MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

namespace detail {
void set_message_box(Dialog box) { current_box() = box ? std::move(box) : Dialog(system_box); }
}  // namespace detail

}  // namespace pellwick::desktop_install
