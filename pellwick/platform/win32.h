#pragma once
// Small Win32 helpers (Windows builds only): text conversion, errors that keep their Windows code,
// owned handles and the environment.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform::win32 {

inline HANDLE no_handle() noexcept { return INVALID_HANDLE_VALUE; }
// Handles that may be null or INVALID_HANDLE_VALUE (CreateFileW's failure) alike.
using unique_handle = platform::unique_value_handle<HANDLE, CloseHandle, no_handle>;
using unique_hkey = platform::unique_handle<HKEY__, RegCloseKey>;

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The system's own description of a Windows error code, without the trailing line break.
std::string describe(DWORD code);

// A failure that keeps its Windows error code (code().value()) and reads
// "«what»: «system's description» («code»)".
class WindowsError : public std::system_error {
  public:
    WindowsError(DWORD code, std::string_view what);
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

WindowsError error(DWORD code, std::string_view what);
// The same for GetLastError(), taken right away.
WindowsError last_error(std::string_view what);

// The variable's value, or nothing when it is unset or empty.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace pellwick::platform::win32
