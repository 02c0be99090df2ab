#pragma once
// The Start menu and Desktop shortcuts, and the pins the user made on the taskbar and in Start.
// Shortcuts are made and read by PowerShell scripts through the WScript.Shell COM object.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick::desktop_install {

// The Start menu shortcut, then the Desktop one. Asks Windows for the Desktop folder every time (the
// profile's Desktop when it gives none).
std::array<std::filesystem::path, 2> shortcut_paths();
// Makes both shortcuts to `target`, creating their folders. Throws on a folder that can't be made or a
// PowerShell failure.
void make_shortcuts(const std::filesystem::path& target);
// The three folders that hold the user's pins, taskbar first.
std::array<std::filesystem::path, 3> pinned_dirs();
// Deletes every pinned shortcut (in the pinned folders and below) whose target is `target`, letter case
// aside; answers how many. Throws when PowerShell can't be started or runs past 60 s.
int remove_pins(const std::filesystem::path& target);

namespace detail {
// The Start menu shortcut alone: it needs no answer from PowerShell.
std::filesystem::path start_menu_shortcut();
// The text as a PowerShell single-quoted literal: each single quote, ' and the typographic ones
// (U+2018 to U+201B), doubled.
std::string quote(std::string_view text);
std::string shortcut_script(const std::filesystem::path& shortcut, const std::filesystem::path& target);
std::string unpin_script(const std::vector<std::filesystem::path>& folders,
                         const std::filesystem::path& target);
// The unpin script's answer: digits alone (white space around them aside) give their value, anything else 0.
int parse_count(std::string_view output);
}  // namespace detail

}  // namespace pellwick::desktop_install
