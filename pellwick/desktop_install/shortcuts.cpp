/*
 * Makes the Start menu and Desktop shortcuts and deletes the user's pins by building PowerShell
 * scripts in which every path and name passes through quote as a single-quoted literal.
 * make_shortcuts hands one script per path from shortcut_paths to powershell. remove_pins keeps
 * only the pinned folders that exist, runs one unpin script with a 60 s limit, and reads the count
 * the script prints through parse_count. The Desktop folder is asked of the shell at each call.
 */
#include "pellwick/desktop_install/shortcuts.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <algorithm>
#include <limits>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/process_win32.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/user_folders.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace win32 = platform::win32;
namespace {

// Paths are taken as wide text and narrowed by win32::narrow, so every script is built as one
// narrow string.
std::string utf8(const std::filesystem::path& path) { return win32::narrow(path.wstring()); }

using platform::trim;
constexpr platform::Os WINDOWS = platform::Os::windows;

// The Desktop as Windows reports it (it may have been moved away from the profile folder), asked of the
// shell itself: the whole path, whatever characters its name holds.
std::filesystem::path desktop_dir() {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &path);
    // The shell allocates the string with CoTaskMemAlloc and hands it back even when the call
    // fails; owned frees it on both returns.
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(path);
    // A failed call, a null pointer or an empty path all fall back to the Desktop folder under the
    // profile.
    if (FAILED(result) || !path || !*path) return platform::home_folder(WINDOWS) / L"Desktop";
    return std::filesystem::path(path);
}

}  // namespace

namespace detail {

std::string quote(std::string_view text) {
    // PowerShell ends a single-quoted string at ' and at the typographic single quotes too; each is
    // written twice to stand for itself.
    constexpr std::string_view TYPOGRAPHIC[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
    std::string quoted = "'";
    // Example: it's becomes 'it''s', and a‘b becomes 'a‘‘b'.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\'') {
            quoted += "''";
            continue;
        }
        const auto typographic = std::find_if(std::begin(TYPOGRAPHIC), std::end(TYPOGRAPHIC),
                                              [&](std::string_view mark) { return text.substr(at).starts_with(mark); });
        if (typographic != std::end(TYPOGRAPHIC)) {
            quoted += *typographic;
            quoted += *typographic;
            // Each typographic mark is three bytes in UTF-8; this skips two of them, and the
            // loop's ++at skips the third.
            at += typographic->size() - 1;
            continue;
        }
        quoted += text[at];
    }
    return quoted + "'";
}

std::string shortcut_script(const std::filesystem::path& shortcut, const std::filesystem::path& target) {
    const std::string exe = quote(utf8(target));
    // ",0" picks the executable's first icon.
    const std::string exe_icon = quote(utf8(target) + ",0");
    // The shortcut's working folder is the executable's own folder; Save writes the .lnk file at
    // the quoted shortcut path.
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
    // Each folder is searched with all its subfolders. Folders that can't be read are passed over
    // silently, -ieq compares the targets without regard to letter case, and the script's only
    // output is $n, the number of shortcuts removed.
    return "$w=New-Object -ComObject WScript.Shell;$n=0;foreach($d in @(" + list +
           ")){Get-ChildItem -LiteralPath $d -Filter *.lnk -Recurse -ErrorAction SilentlyContinue | "
           "ForEach-Object {if($w.CreateShortcut($_.FullName).TargetPath -ieq " +
           quote(utf8(target)) + "){Remove-Item -LiteralPath $_.FullName -Force;$n++}}};$n";
}

// Examples: "3\r\n" gives 3, "" and "3 pins" give 0, and "99999999999" gives the int maximum.
int parse_count(std::string_view output) {
    const auto digits = trim(output);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // The check after every digit keeps value at or below the int maximum before the next
        // multiplication, so the long long never overflows.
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
    // The Desktop shortcut takes the Start menu shortcut's file name.
    return {start_menu, desktop_dir() / start_menu.filename()};
}

void make_shortcuts(const std::filesystem::path& target) {
    for (const auto& shortcut : shortcut_paths()) {
        // This overload throws std::filesystem::filesystem_error when a folder can't be made.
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
    // With no pinned folder at all, no PowerShell process is started.
    if (folders.empty()) return 0;
    // -NoProfile keeps the user's PowerShell profile scripts from running first. Only the output
    // is read; an exit code is not looked at.
    auto run = win32::run_captured({L"powershell", L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-Command",
                                    win32::widen(detail::unpin_script(folders, target))},
                                   detail::NO_WINDOW, std::chrono::seconds(60));
    return detail::parse_count(run.output);
}

}  // namespace pellwick::desktop_install
