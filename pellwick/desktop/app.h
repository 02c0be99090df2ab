#pragma once
// The shell's fixed names and values.
#include <array>
#include <string_view>

namespace pellwick::desktop {

inline constexpr std::string_view APP_NAME = "Velmora Tallyfold";
inline constexpr std::string_view MUTEX_NAME = "VelmoraTallyfold.SingleInstance";
inline constexpr std::string_view DEFAULT_SERVER = "http://127.0.0.1:8001";
// The desktop mark at the end of the window's user agent, by which the server tells its desktop windows.
inline constexpr std::string_view UA_MARK = "VelmoraTallyfoldDesktop/1";

// How the desktop tells the program's windows apart (X11's WM_CLASS, matched by the desktop entry).
inline constexpr std::string_view WINDOW_CLASS = "velmora-tallyfold";

// The main window.
inline constexpr int WINDOW_WIDTH = 1360;
inline constexpr int WINDOW_HEIGHT = 860;
inline constexpr int WINDOW_MIN_WIDTH = 960;
inline constexpr int WINDOW_MIN_HEIGHT = 640;

}  // namespace pellwick::desktop
