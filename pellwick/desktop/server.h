#pragma once
// Which server the window shows, the program's own folders, and the health probe.
#include <chrono>
#include <cstddef>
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
// The most the probe reads of a health answer; a longer one is no answer.
inline constexpr std::size_t HEALTH_ANSWER_LIMIT = 64 * 1024;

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

namespace detail {
// The value of the first line "key=value" in desktop.env's text (blanks around both trimmed), or empty
// text. A text that is not UTF-8 counts as unreadable: every key reads as empty.
std::string settings_value(std::string_view text, std::string_view key);
// What the health endpoint's final answer means: its JSON object for status 200 (an empty body counts as
// {}), nothing otherwise.
std::optional<nlohmann::json> health_answer(int status, const std::string& body);
}  // namespace detail

}  // namespace pellwick::desktop
