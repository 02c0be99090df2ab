// A program that tells what it was started with: appends its arguments and working folder as one JSON
// line to $RECORDER_LOG. Tests install it in place of the program and see how it was launched.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pellwick/platform/win32.h"

int main() {
    using pellwick::platform::win32::narrow;
    using pellwick::platform::win32::widen;
    int count = 0;
    const pellwick::platform::unique_handle<wchar_t*, LocalFree> wide_args(
        CommandLineToArgvW(GetCommandLineW(), &count));
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args.get()[i]));
    wchar_t folder[MAX_PATH * 4];
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    const char* log = std::getenv("RECORDER_LOG");
    if (!log) return 1;
    std::ofstream(widen(log).c_str(), std::ios::app)
        << nlohmann::json{{"args", args}, {"cwd", narrow(std::wstring(folder, length))}}.dump() << "\n";
    return 0;
}
