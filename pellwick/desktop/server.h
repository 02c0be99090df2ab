#pragma once
// Which server the window shows, the program's own folders, and the health probe.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellwick::desktop {

inline constexpr std::string_view DATA_DIR_NAME = "VelmoraTallyfold";
inline constexpr std::string_view BUILD_SETTINGS_FILE = "desktop.env";
inline constexpr std::string_view SAVED_SERVER_FILE = "server.txt";
inline constexpr std::chrono::seconds PROBE_TIMEOUT{4};

// The per-user data folder, created (with its parents) on every call. Throws std::system_error when it
// can't be created.
std::filesystem::path data_dir();
// The folder that holds desktop.env.
std::filesystem::path bundle_root();
// The key's value in desktop.env, or empty text.
std::string bundled(std::string_view key);
// The address the build was made for, cleaned, or empty text.
std::string bundled_server();
// A server address ("scheme://netloc") from what a user or a build wrote, or empty text when unusable.
// No value counts as empty text.
std::string clean_url(std::optional<std::string_view> text);
// server.txt in the data folder (created on the way; throws as data_dir does).
std::filesystem::path saved_server_file();
// The server address in force now: saved, else the build's, else the default. Never empty.
std::string server_url();
// "mac" on macOS, "windows" everywhere else.
std::string target();
// The health answer (a JSON object) of the server at the address, or nothing.
std::optional<nlohmann::json> health(const std::string& address,
                                     std::chrono::milliseconds timeout = PROBE_TIMEOUT);

}  // namespace pellwick::desktop
