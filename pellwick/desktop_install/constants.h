#pragma once
// The Windows installer's fixed names and values.
#include <windows.h>

#include <array>
#include <string_view>

namespace pellwick::desktop_install {

inline constexpr std::string_view APP_NAME = "Velmora Tallyfold";
inline constexpr std::wstring_view EXE_NAME = L"VelmoraTallyfold.exe";
inline constexpr std::string_view PUBLISHER = "Velmora Technology";
// Under HKEY_CURRENT_USER: the entry in the system's list of installed apps.
inline constexpr std::wstring_view UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraTallyfold";
// The mutex the window's process holds for its whole life.
inline constexpr std::string_view MUTEX_NAME = "VelmoraTallyfold.SingleInstance";
// The data folder's entries that make up the saved sign-in, in the order they are removed.
inline constexpr std::array<std::wstring_view, 3> SIGN_IN_PARTS = {L"webview", L"server.txt",
                                                                   L".instance.lock"};

namespace detail {
// Given to every PowerShell and cmd process, so that no console window shows.
inline constexpr DWORD NO_WINDOW = CREATE_NO_WINDOW;
// Left in the data folder while a sign-out is unfinished.
inline constexpr std::wstring_view SIGNED_OUT_MARK = L".signed-out";
inline constexpr std::wstring_view DATA_DIR_NAME = L"VelmoraTallyfold";
}  // namespace detail

}  // namespace pellwick::desktop_install
