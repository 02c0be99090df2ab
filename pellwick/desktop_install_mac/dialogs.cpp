/*
 * Builds AppleScript dialog commands and runs each through osascript, returning its trimmed
 * output; ask and tell quote every piece of text with applescript_string, so a quote in user text
 * cannot end the literal early.
 */
#include "pellwick/desktop_install_mac/dialogs.h"

#include "pellwick/desktop_install_mac/commands.h"
#include "pellwick/desktop_install_mac/locations.h"
#include "pellwick/platform/text.h"

namespace pellwick::desktop_install_mac::detail {

std::string applescript_string(std::string_view text) {
    std::string literal = "\"";
    for (char c : text) {
        // Each backslash or double quote gets one backslash in front, so a"b becomes "a\"b" and
        // a\b becomes "a\\b".
        if (c == '\\' || c == '"') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

std::string osascript(const std::string& script) {
    return std::string(platform::trim(run_command("osascript", {"-e", script}).output));
}

bool ask(std::string_view text, std::string_view yes, std::string_view no) {
    const std::string yes_literal = applescript_string(yes);
    const std::string answer =
        osascript("display dialog " + applescript_string(text) + " with title " +
                  applescript_string(APP_NAME) + " buttons {" + applescript_string(no) + ", " + yes_literal +
                  "} default button " + yes_literal + " with icon note");
    // The dialog prints "button returned:" and the pressed label, so pressing yes ends the output
    // with that label; a closed, cancelled or failed dialog leaves empty text and counts as no.
    return !answer.empty() && answer.ends_with(yes);
}

void tell(std::string_view text) {
    osascript("display dialog " + applescript_string(text) + " with title " + applescript_string(APP_NAME) +
              " buttons {\"OK\"} default button 1");
}

}  // namespace pellwick::desktop_install_mac::detail
