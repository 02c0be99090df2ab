#pragma once
// What the program asks of the server, as paths appended to the server address.
#include <array>
#include <string_view>

namespace pellwick::desktop {

inline constexpr std::string_view HEALTH_PATH = "/v1/health";
inline constexpr std::string_view APP_PATH = "/app";
inline constexpr std::string_view WINDOWS_DOWNLOAD_PATH = "/download/windows";
inline constexpr std::string_view MAC_DOWNLOAD_PATH = "/download/mac";

// Where browser sign-ins return; the relay forwards exactly these paths, compared exactly, on the path alone.
inline constexpr std::array<std::string_view, 5> CALLBACK_PATHS = {
    "/auth/callback", "/oauth/callback", "/mcp/oauth/callback", "/github/oauth/callback",
    "/google/oauth/callback"};

}  // namespace pellwick::desktop
