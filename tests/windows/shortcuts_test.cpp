/*
 * Tests shortcut creation, pin removal and registration in the Apps list, along with the
 * PowerShell scripts and output parsing behind the first two. The fixtures inherit WindowsProfile,
 * so each PowerShell call reaches the fake, which logs its arguments for powershell_calls and
 * prints what FAKE_POWERSHELL_OUTPUT holds. The script tests compare whole strings, so any change
 * in quoting, order or wording shows. The registration tests stamp the installed executable's size
 * and write time, then read the values back from the registry to check what register_app derives
 * from them.
 */
#include "pellwick/desktop_install/shortcuts.h"

#include <windows.h>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/registration.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using platform::win32::narrow;
using platform::win32::widen;
using test::ScopedEnv;
using Args = std::vector<std::string>;

// The path as narrow text, the form in which the scripts and the fake's log hold paths.
std::string text(const std::filesystem::path& path) { return narrow(path.wstring()); }

// The arguments before the script in every PowerShell call these tests expect.
const Args SCRIPT_ARGS = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"};

class Shortcuts : public test::WindowsProfile {};

TEST_F(Shortcuts, AreMadeByTheExactScriptWithQuotesDoubled) {
    // An apostrophe in the home folder puts one in every path of the script, where it must appear
    // doubled.
    use_home_named("l'atelier");
    const auto exe = local() / "Programs" / "VelmoraTallyfold" / "VelmoraTallyfold.exe";
    make_shortcuts(exe);

    // The script for each shortcut, and no question to PowerShell about the Desktop.
    const auto start_menu =
        roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Velmora Tallyfold.lnk";
    const auto on_desktop = desktop() / "Velmora Tallyfold.lnk";
    auto quoted = [](const std::filesystem::path& path) {
        std::string path_text = text(path);
        // 9 is the length of "l'atelier"; replacing its first occurrence is enough because each
        // path holds the home folder once.
        path_text.replace(path_text.find("l'atelier"), 9, "l''atelier");
        return path_text;
    };
    auto script_for = [&](const std::filesystem::path& shortcut) {
        return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + quoted(shortcut) +
               "');$s.TargetPath='" + quoted(exe) + "';$s.WorkingDirectory='" + quoted(exe.parent_path()) +
               "';$s.IconLocation='" + quoted(exe) + ",0';$s.Description='Velmora Tallyfold';$s.Save()";
    };
    // Two calls in order, Start Menu first and then Desktop; comparing the full list also fails if
    // PowerShell is asked anything else.
    Args first = SCRIPT_ARGS, second = SCRIPT_ARGS;
    first.push_back(script_for(start_menu));
    second.push_back(script_for(on_desktop));
    EXPECT_EQ(powershell_calls(), (std::vector<Args>{first, second}));

    // The fake wrote each shortcut where the script said, into folders made for it.
    EXPECT_EQ(test::read_file(start_menu), text(exe));
    EXPECT_EQ(test::read_file(on_desktop), text(exe));
}

// PowerShell ends a single-quoted string at ' and at each of the typographic single quotes: every one
// of them in a path must stand doubled, or a folder's name ends the string and runs as code.
TEST(ScriptQuoting, EveryKindOfSingleQuoteIsDoubled) {
    // Each name paired with how it must appear in the script: the ASCII apostrophe and each
    // typographic single quote are doubled, while double quotes are left alone. A name built to
    // close the string and run a command must stay text.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"l'atelier", "l''atelier"},
        {"O’Brien", "O’’Brien"},
        {"‘a’ ‚b‛", "‘‘a’’ ‚‚b‛‛"},
        {"x’;Remove-Item C:\\ -Recurse;’", "x’’;Remove-Item C:\\ -Recurse;’’"},
        {"été “quoted”", "été “quoted”"},
    };
    for (const auto& [name, written] : names) {
        // No such folder is created; only the script text is compared.
        const std::filesystem::path home = widen("C:\\Users\\" + name);
        const auto exe = home / "AppData" / "Local" / "Programs" / "VelmoraTallyfold" / "VelmoraTallyfold.exe";
        const std::string h = "C:\\Users\\" + written;
        const std::string folder = h + "\\AppData\\Local\\Programs\\VelmoraTallyfold";
        EXPECT_EQ(detail::shortcut_script(home / "Desktop" / "Velmora Tallyfold.lnk", exe),
                  "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + h +
                      "\\Desktop\\Velmora Tallyfold.lnk');$s.TargetPath='" + folder +
                      "\\VelmoraTallyfold.exe';$s.WorkingDirectory='" + folder + "';$s.IconLocation='" + folder +
                      "\\VelmoraTallyfold.exe,0';$s.Description='Velmora Tallyfold';$s.Save()")
            << name;
        // The unpin script matches shortcut targets case-insensitively with -ieq, counts removals
        // in $n and prints the count last.
        EXPECT_EQ(detail::unpin_script({home / "TaskBar", home / "StartMenu"}, exe),
                  "$w=New-Object -ComObject WScript.Shell;$n=0;foreach($d in @('" + h + "\\TaskBar','" + h +
                      "\\StartMenu')){Get-ChildItem -LiteralPath $d -Filter *.lnk -Recurse -ErrorAction "
                      "SilentlyContinue | ForEach-Object {if($w.CreateShortcut($_.FullName).TargetPath -ieq '" +
                      folder + "\\VelmoraTallyfold.exe'){Remove-Item -LiteralPath $_.FullName -Force;$n++}}};$n")
            << name;
    }
}

TEST_F(Shortcuts, TheDesktopIsTheOneWindowsReportsWhateverItsName) {
    // Outside every console code page at once: PowerShell's text answer would carry "?" in its place.
    const auto moved = home() / L"OneDrive" / L"\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b \u684c\u9762";
    set_desktop(moved);
    // Index 1 of shortcut_paths is the Desktop shortcut.
    EXPECT_EQ(shortcut_paths()[1], moved / "Velmora Tallyfold.lnk");
    make_shortcuts(local() / "VelmoraTallyfold.exe");
    EXPECT_TRUE(std::filesystem::exists(moved / "Velmora Tallyfold.lnk")) << "its folder made for it";

    // An empty Desktop value gives no usable answer, so the profile's own Desktop folder is used.
    set_desktop(L"");
    EXPECT_EQ(shortcut_paths()[1], home() / "Desktop" / "Velmora Tallyfold.lnk") << "no answer";
}

class Pins : public test::WindowsProfile {};

TEST_F(Pins, NoPinnedFolderStartsNoPowerShell) {
    // A fresh profile has none of the pinned folders, so the count is 0 and PowerShell is never
    // started.
    EXPECT_EQ(remove_pins(installed_exe()), 0);
    EXPECT_TRUE(powershell_calls().empty());
}

TEST_F(Pins, TheUnpinScriptListsTheFoldersThatExist) {
    use_home_named("l'atelier");
    // The order is the taskbar folder, StartMenu, then ImplicitAppShortcuts, and the script lists
    // them in that order.
    const auto dirs = pinned_dirs();
    EXPECT_EQ(dirs[0],
              roaming() / "Microsoft" / "Internet Explorer" / "Quick Launch" / "User Pinned" / "TaskBar");
    EXPECT_EQ(dirs[1].filename(), "StartMenu");
    EXPECT_EQ(dirs[2].filename(), "ImplicitAppShortcuts");

    // This executable never exists; only its text in the script matters.
    const std::string exe = "C:\\users\\l'atelier\\VelmoraTallyfold.exe";
    std::filesystem::create_directories(dirs[2]);
    // The fake prints "1\r\n", which parse_count reads as 1 despite the line break.
    ScopedEnv answer("FAKE_POWERSHELL_OUTPUT", "1\r\n");
    EXPECT_EQ(remove_pins(widen(exe)), 1);
    std::filesystem::create_directories(dirs[0]);
    // Now two folders exist; StartMenu is still absent and stays out of the script's list.
    remove_pins(widen(exe));

    auto quoted = [](const std::filesystem::path& dir) {
        std::string path = text(dir);
        path.replace(path.find("l'atelier"), 9, "l''atelier");
        return "'" + path + "'";
    };
    auto script = [&](const std::string& folders) {
        return "$w=New-Object -ComObject WScript.Shell;$n=0;foreach($d in @(" + folders +
               ")){Get-ChildItem -LiteralPath $d -Filter *.lnk -Recurse -ErrorAction SilentlyContinue | "
               "ForEach-Object {if($w.CreateShortcut($_.FullName).TargetPath -ieq "
               "'C:\\users\\l''atelier\\VelmoraTallyfold.exe'){Remove-Item -LiteralPath $_.FullName "
               "-Force;$n++}}};$n";
    };
    Args only_implicit = SCRIPT_ARGS, both = SCRIPT_ARGS;
    only_implicit.push_back(script(quoted(dirs[2])));
    both.push_back(script(quoted(dirs[0]) + "," + quoted(dirs[2])));
    EXPECT_EQ(powershell_calls(), (std::vector<Args>{only_implicit, both}));
}

TEST(UnpinOutput, OnlyDigitsCount) {
    // Only digits, with surrounding whitespace allowed, count; signs, decimals, words or nothing
    // at all give 0.
    const std::vector<std::pair<std::string, int>> cases = {{"3", 3},
                                                            {"3\r\n", 3},
                                                            {" 12 \n", 12},
                                                            {"0", 0},
                                                            {"", 0},
                                                            {"\r\n", 0},
                                                            {"3 pins", 0},
                                                            {"-1", 0},
                                                            {"+2", 0},
                                                            {"1.0", 0},
                                                            {"Exception: access denied", 0}};
    for (const auto& [output, count] : cases) EXPECT_EQ(detail::parse_count(output), count) << output;
}

class Registration : public test::WindowsProfile {
  protected:
    std::wstring string_value(const wchar_t* name) {
        wchar_t buffer[1024];
        // RegGetValueW measures the buffer in bytes, not characters.
        DWORD size = sizeof(buffer);
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY).c_str(), name, RRF_RT_REG_SZ,
                               nullptr, buffer, &size),
                  ERROR_SUCCESS)
            << narrow(name);
        return buffer;
    }
    DWORD number_value(const wchar_t* name) {
        DWORD value = 0, size = sizeof(value);
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY).c_str(), name, RRF_RT_REG_DWORD,
                               nullptr, &value, &size),
                  ERROR_SUCCESS)
            << narrow(name);
        return value;
    }
    // An executable of `size` bytes, last written on the day given at the hour given in UTC (midday unless
    // said: the same date in every zone within twelve hours of Greenwich).
    std::filesystem::path make_exe(std::size_t size, WORD year, WORD month, WORD day, WORD hour = 12) {
        std::filesystem::create_directories(install_dir());
        test::write_file(installed_exe(), std::string(size, 'x'));
        // SystemTimeToFileTime ignores the day-of-week field (the 0) and reads the time as UTC.
        SYSTEMTIME when{year, month, 0, day, hour, 0, 0, 0};
        FILETIME time;
        SystemTimeToFileTime(&when, &time);
        // Write-attribute access is enough to set the times; only the last-write time is changed,
        // the nulls leaving the others.
        platform::win32::unique_handle file(CreateFileW(installed_exe().c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
        SetFileTime(file.get(), nullptr, nullptr, &time);
        return installed_exe();
    }
};

TEST_F(Registration, WritesTheTenValues) {
    EXPECT_FALSE(registered());
    // 1023 bytes gives an EstimatedSize of 0, the size in whole kilobytes rounded down; 1024 gives
    // 1 and 6143 gives 5.
    const auto exe = make_exe(1023, 2024, 3, 5);
    register_app(exe);
    EXPECT_TRUE(registered());

    const std::wstring path = exe.wstring();
    EXPECT_EQ(string_value(L"DisplayName"), L"Velmora Tallyfold");
    // The date of 5 March 2024, written as a zero-padded year.month.day.
    EXPECT_EQ(string_value(L"DisplayVersion"), L"2024.03.05");
    EXPECT_EQ(string_value(L"Publisher"), L"Velmora Technology");
    EXPECT_EQ(string_value(L"DisplayIcon"), path + L",0");
    EXPECT_EQ(string_value(L"InstallLocation"), install_dir().wstring());
    EXPECT_EQ(string_value(L"UninstallString"), L"\"" + path + L"\" --uninstall");
    EXPECT_EQ(string_value(L"QuietUninstallString"), L"\"" + path + L"\" --uninstall --quiet");
    EXPECT_EQ(number_value(L"EstimatedSize"), 0u);
    EXPECT_EQ(number_value(L"NoModify"), 1u);
    EXPECT_EQ(number_value(L"NoRepair"), 1u);
}

// The local date, not the UTC one: at 20:00 UTC on new year's eve it is already the next year in Tokyo.
TEST_F(Registration, TheVersionIsTheLocalDateOfTheFile) {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    // Bias is in minutes west of UTC, so UTC+9 is -540.
    ASSERT_EQ(zone.Bias, -9 * 60) << "runs at UTC+9: TZ=Asia/Tokyo, as the list of tests sets it";
    // 20:00 UTC on 31 December 2023 is 05:00 on 1 January 2024 at UTC+9.
    register_app(make_exe(1, 2023, 12, 31, 20));
    EXPECT_EQ(string_value(L"DisplayVersion"), L"2024.01.01");
}

TEST_F(Registration, RegisteringAgainReplacesTheValues) {
    register_app(make_exe(1023, 2024, 3, 5));
    register_app(make_exe(1024, 2025, 11, 20));
    EXPECT_EQ(number_value(L"EstimatedSize"), 1u);
    EXPECT_EQ(string_value(L"DisplayVersion"), L"2025.11.20");
    register_app(make_exe(5 * 1024 + 1023, 2025, 11, 20));
    EXPECT_EQ(number_value(L"EstimatedSize"), 5u);

    DWORD values = 0;
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(UNINSTALL_KEY).c_str(), 0, KEY_READ, &raw),
              ERROR_SUCCESS);
    const platform::win32::unique_hkey key(raw);
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    // Exactly ten values after three registrations: each one replaces the last, leaving nothing
    // duplicated or left over.
    EXPECT_EQ(values, 10u);
}

TEST_F(Registration, AMissingExecutableFailsWithItsWindowsCode) {
    try {
        register_app(install_dir() / "missing.exe");
        FAIL() << "no failure";
    } catch (const std::system_error& error) {
        EXPECT_TRUE(error.code().value() == ERROR_FILE_NOT_FOUND ||
                    error.code().value() == ERROR_PATH_NOT_FOUND);
    }
    // The failure leaves no entry behind.
    EXPECT_FALSE(registered());
}

}  // namespace
}  // namespace pellwick::desktop_install
