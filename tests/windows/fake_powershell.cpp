// Stands in for PowerShell under Wine, where only a silent stub exists. Found first on PATH as
// "powershell". It appends its arguments and process id as one JSON line to $FAKE_POWERSHELL_LOG, and
// answers:
// - the Desktop question as PowerShell does: the shell's Desktop folder in the console's code page;
// - a shortcut script by writing the shortcut file (its text: the target) where the script says;
// - anything else with $FAKE_POWERSHELL_OUTPUT.
// $FAKE_POWERSHELL_SLEEP_MS makes it take that long before it answers; $FAKE_POWERSHELL_SPAWN makes it
// first start a copy of itself that inherits its handles and sleeps for ten minutes.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "pellwick/platform/win32.h"

namespace {

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The single-quoted literal that follows `prefix` in the script, its doubled quotes undone.
std::string literal_after(const std::string& script, const std::string& prefix) {
    auto at = script.find(prefix);
    if (at == std::string::npos) return {};
    std::string value;
    for (auto i = at + prefix.size(); i < script.size(); ++i) {
        if (script[i] == '\'') {
            if (i + 1 < script.size() && script[i + 1] == '\'') {
                value += '\'';
                ++i;
                continue;
            }
            break;
        }
        value += script[i];
    }
    return value;
}

}  // namespace

int main() {
    int count = 0;
    const pellwick::platform::unique_handle<wchar_t*, LocalFree> wide_args(
        CommandLineToArgvW(GetCommandLineW(), &count));
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args.get()[i]));

    if (auto log = env("FAKE_POWERSHELL_LOG"); !log.empty()) {
        std::ofstream(widen(log).c_str(), std::ios::app)
            << nlohmann::json{{"args", args}, {"pid", GetCurrentProcessId()}}.dump() << "\n";
    }
    if (!env("FAKE_POWERSHELL_SPAWN").empty()) {
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_SPAWN", nullptr);
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_SLEEP_MS", L"600000");
        std::wstring line = L"powershell grandchild";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            const pellwick::platform::win32::unique_handle process(info.hProcess), thread(info.hThread);
        }
        SetEnvironmentVariableW(L"FAKE_POWERSHELL_SLEEP_MS", widen(env("FAKE_POWERSHELL_SLEEP_MS")).c_str());
    }
    if (auto sleep = env("FAKE_POWERSHELL_SLEEP_MS"); !sleep.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(sleep)));

    const std::string script = args.empty() ? "" : args.back().get<std::string>();
    if (script == "[Environment]::GetFolderPath('Desktop')") {
        wchar_t* desktop = nullptr;
        SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &desktop);
        const pellwick::platform::unique_handle<wchar_t, CoTaskMemFree> owned(desktop);
        const std::wstring wide = desktop ? desktop : L"";
        // Characters outside the code page come out as "?", as from PowerShell.
        const UINT page = GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP();
        std::string text(wide.size() * 4 + 1, '\0');
        const int size = WideCharToMultiByte(page, 0, wide.c_str(), int(wide.size()), text.data(),
                                             int(text.size()), nullptr, nullptr);
        text.resize(size > 0 ? size : 0);
        std::printf("%s\r\n", text.c_str());
    } else if (script.find(".CreateShortcut('") != std::string::npos &&
               script.find("$s.Save()") != std::string::npos) {
        const auto shortcut = literal_after(script, ".CreateShortcut('");
        std::ofstream(widen(shortcut).c_str(), std::ios::binary) << literal_after(script, "$s.TargetPath='");
    } else {
        std::printf("%s", env("FAKE_POWERSHELL_OUTPUT").c_str());
    }
    return 0;
}
