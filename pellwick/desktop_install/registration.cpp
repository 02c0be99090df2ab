/*
 * Writes and checks the current user's entry in the list of installed apps. register_app reads the
 * installed exe's size and last-write date, creates or opens the uninstall key, and fills it
 * through Key, where each write throws on failure and names the value. registered only tests that
 * the key opens.
 */
#include "pellwick/desktop_install/registration.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace win32 = platform::win32;
namespace {

// An open key under HKEY_CURRENT_USER that sets values and closes itself.
class Key {
  public:
    explicit Key(HKEY key) : key_(key) {}

    void set(const wchar_t* name, const std::wstring& text) {
        // The byte count includes the terminating null that REG_SZ expects: a 3-character string
        // takes 8 bytes.
        check(RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              name);
    }
    void set(const wchar_t* name, DWORD number) {
        check(RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof(number)),
              name);
    }

  private:
    static void check(LSTATUS status, const wchar_t* name) {
        // Registry calls return their status instead of setting the last error, so status itself
        // is passed on as the code.
        if (status != ERROR_SUCCESS) throw win32::error(status, "Can't set " + win32::narrow(name));
    }
    win32::unique_hkey key_;
};

// "%Y.%m.%d" of the file time in the local time zone (with the zone's rules for that date).
std::wstring local_date(const FILETIME& time) {
    SYSTEMTIME utc{}, local{};
    // The UTC time is converted with the zone's rules for that date, not today's offset.
    if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        throw win32::last_error("Can't read the file's date");
    wchar_t text[16];
    // A four-digit year and two-digit month and day fill 10 characters plus the null, well within
    // 16.
    std::swprintf(text, 16, L"%04u.%02u.%02u", local.wYear, local.wMonth, local.wDay);
    return text;
}

}  // namespace

bool registered() {
    HKEY raw = nullptr;
    const std::wstring name(UNINSTALL_KEY);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
    // Wrapping the handle closes the key again; only whether it opened matters.
    const win32::unique_hkey key(raw);
    return true;
}

void register_app(const std::filesystem::path& target) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();  // before building the text, which may reset it
        throw win32::error(code, "Can't read " + win32::narrow(target.wstring()));
    }
    // Joins the two 32-bit halves; high 1 and low 0 give 4 GiB.
    const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The local modification date stands in for the version, so a rebuilt exe shows a new one.
    const std::wstring version = local_date(data.ftLastWriteTime);

    HKEY raw = nullptr;
    const std::wstring name(UNINSTALL_KEY);
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (status != ERROR_SUCCESS) throw win32::error(status, "Can't create the Apps-list entry");
    Key key(raw);

    const std::wstring exe = target.wstring();
    key.set(L"DisplayName", win32::widen(APP_NAME));
    key.set(L"DisplayVersion", version);
    key.set(L"Publisher", win32::widen(PUBLISHER));
    key.set(L"DisplayIcon", exe + L",0");
    key.set(L"InstallLocation", target.parent_path().wstring());
    // The quotes keep a path with spaces as one argument; uninstalling runs this same exe with
    // --uninstall.
    key.set(L"UninstallString", L"\"" + exe + L"\" --uninstall");
    key.set(L"QuietUninstallString", L"\"" + exe + L"\" --uninstall --quiet");
    // Converted to KiB and capped at MAXDWORD, so a very large size can't wrap around in the
    // DWORD.
    key.set(L"EstimatedSize", static_cast<DWORD>(std::min<ULONGLONG>(size / 1024, MAXDWORD)));
    key.set(L"NoModify", DWORD{1});
    key.set(L"NoRepair", DWORD{1});
}

}  // namespace pellwick::desktop_install
