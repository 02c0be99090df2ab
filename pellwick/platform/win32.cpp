/*
 * Converts text between UTF-8 and the UTF-16 that Win32 calls take, turns Windows error codes into
 * exceptions that carry the system's own description, and reads environment variables. widen and
 * narrow each call the conversion function twice, first to measure and then to fill. describe
 * supplies the text that WindowsError's message is built from, and error and last_error wrap that
 * constructor.
 */
#include "pellwick/platform/win32.h"

#include <vector>

namespace pellwick::platform::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With a null buffer the call returns the UTF-16 length needed, so the second call fills a
    // string of exactly that size; empty input returns before either call.
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// FormatMessageW allocates the buffer itself, and owned frees it with LocalFree on every return
// path.
std::string describe(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const platform::unique_handle<wchar_t, LocalFree> owned(buffer);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    // System messages end in a line break, so "Access is denied.\r\n" becomes "Access is denied.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return narrow(text);
}

WindowsError::WindowsError(DWORD code, std::string_view what)
    : std::system_error(static_cast<int>(code), std::system_category()),
      text_(std::string(what) + ": " + describe(code) + " (" + std::to_string(code) + ")") {}

WindowsError error(DWORD code, std::string_view what) { return WindowsError(code, what); }

WindowsError last_error(std::string_view what) { return error(GetLastError(), what); }

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    // The size counts the terminating null: 0 means unset and 1 means empty, and both give
    // nothing.
    if (size <= 1) return std::nullopt;
    std::vector<wchar_t> buffer(size);
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
    // A length at or above the buffer means the value grew between the two calls, and nothing is
    // returned rather than a cut value.
    if (length == 0 || length >= size) return std::nullopt;
    return std::wstring(buffer.data(), length);
}

}  // namespace pellwick::platform::win32
