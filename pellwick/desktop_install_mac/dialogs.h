#pragma once
// Talking to the user through modal AppleScript dialogs.
#include <string>
#include <string_view>

namespace pellwick::desktop_install_mac::detail {

// The text as an AppleScript string literal: in double quotes, backslash and double quote escaped.
std::string applescript_string(std::string_view text);
// Runs the AppleScript source; its standard output, trimmed. A failed script reads as empty text.
std::string osascript(const std::string& script);
// Asks a question with a no and a yes button (yes the default); true when the yes button was pressed.
bool ask(std::string_view text, std::string_view yes, std::string_view no);
// Shows a message with one "OK" button and returns once it is closed.
void tell(std::string_view text);

}  // namespace pellwick::desktop_install_mac::detail
