#include "pellwick/desktop_install/shortcuts.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/process_win32.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/user_folders.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace win32 = platform::win32;
namespace {

std::string utf8(const std::filesystem::path& path) { return win32::narrow(path.wstring()); }

using platform::trim;
constexpr platform::Os WINDOWS = platform::Os::windows;

// PowerShell writes to a pipe in the console's code page.
std::string console_text_to_utf8(const std::string& text) {
    if (text.empty()) return text;
    const UINT page = GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP();
    int size = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return win32::narrow(wide);
}

std::filesystem::path desktop_dir() {
    auto run = win32::run_captured(
        {L"powershell", L"-NoProfile", L"-Command", L"[Environment]::GetFolderPath('Desktop')"},
        detail::NO_WINDOW, std::chrono::seconds(30));
    const std::string output = console_text_to_utf8(run.output);
    const auto answer = trim(output);
    if (answer.empty()) return platform::home_folder(WINDOWS) / L"Desktop";
    return std::filesystem::path(win32::widen(answer));
}

}  // namespace

namespace detail {

std::string quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

std::string shortcut_script(const std::filesystem::path& shortcut, const std::filesystem::path& target) {
    const std::string exe = quote(utf8(target));
    const std::string exe_icon = quote(utf8(target) + ",0");
    return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + quote(utf8(shortcut)) + ");" +
           "$s.TargetPath=" + exe + ";$s.WorkingDirectory=" + quote(utf8(target.parent_path())) +
           ";$s.IconLocation=" + exe_icon + ";$s.Description=" + quote(APP_NAME) + ";$s.Save()";
}

std::string unpin_script(const std::vector<std::filesystem::path>& folders,
                         const std::filesystem::path& target) {
    std::string list;
    for (const auto& folder : folders) {
        if (!list.empty()) list += ",";
        list += quote(utf8(folder));
    }
    return "$w=New-Object -ComObject WScript.Shell;$n=0;foreach($d in @(" + list +
           ")){Get-ChildItem -LiteralPath $d -Filter *.lnk -Recurse -ErrorAction SilentlyContinue | "
           "ForEach-Object {if($w.CreateShortcut($_.FullName).TargetPath -ieq " +
           quote(utf8(target)) + "){Remove-Item -LiteralPath $_.FullName -Force;$n++}}};$n";
}

int parse_count(std::string_view output) {
    const auto digits = trim(output);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

}  // namespace detail

std::filesystem::path detail::start_menu_shortcut() {
    return platform::app_data_folder(WINDOWS) / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" /
           (win32::widen(APP_NAME) + L".lnk");
}

std::array<std::filesystem::path, 2> shortcut_paths() {
    const auto start_menu = detail::start_menu_shortcut();
    return {start_menu, desktop_dir() / start_menu.filename()};
}

void make_shortcuts(const std::filesystem::path& target) {
    for (const auto& shortcut : shortcut_paths()) {
        std::filesystem::create_directories(shortcut.parent_path());
        powershell(detail::shortcut_script(shortcut, target));
    }
}

std::array<std::filesystem::path, 3> pinned_dirs() {
    const auto pinned =
        platform::app_data_folder(WINDOWS) / L"Microsoft" / L"Internet Explorer" / L"Quick Launch" / L"User Pinned";
    return {pinned / L"TaskBar", pinned / L"StartMenu", pinned / L"ImplicitAppShortcuts"};
}

int remove_pins(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : pinned_dirs()) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) folders.push_back(folder);
    }
    if (folders.empty()) return 0;
    auto run = win32::run_captured({L"powershell", L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-Command",
                                    win32::widen(detail::unpin_script(folders, target))},
                                   detail::NO_WINDOW, std::chrono::seconds(60));
    return detail::parse_count(run.output);
}

}  // namespace pellwick::desktop_install
