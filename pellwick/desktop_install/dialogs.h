#pragma once
// Asking and telling the user in message boxes captioned with the app's name.
#include <functional>
#include <string>
#include <string_view>

namespace pellwick::desktop_install {

// A Yes/No question; true only when the user answered Yes (a box that can't be shown counts as No).
bool ask(std::string_view question);
// A message with an OK button, in error style when `error` is set, else as information.
void tell(std::string_view message, bool error = false);

namespace detail {
// Shows a box with the text and style, captioned with the app's name; answers the button pressed.
using Dialog = std::function<int(const std::string& text, unsigned style)>;
// Puts another box in place of the system's (tests answer for the user); an empty one restores it.
void set_message_box(Dialog box);
}  // namespace detail

}  // namespace pellwick::desktop_install
