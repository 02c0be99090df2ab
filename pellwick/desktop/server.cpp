#include "pellwick/desktop/server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/endpoints.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/run_context.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace pellwick::desktop {
namespace {

using platform::Os;

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

// A variable that is set and not empty.
std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path home_dir(Os os) {
    if (os == Os::windows) {
        if (auto profile = env_path("USERPROFILE")) return *profile;
        auto drive = env_path("HOMEDRIVE");
        auto path = env_path("HOMEPATH");
        if (drive && path) return std::filesystem::path(drive->native() + path->native());
    }
    if (auto home = env_path("HOME")) return *home;
#ifndef _WIN32
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
#endif
    return {};
}

// The folder below which each platform keeps per-user application data.
std::filesystem::path app_data_parent(Os os) {
    switch (os) {
        case Os::windows:
            if (auto app_data = env_path("APPDATA")) return *app_data;
            return home_dir(os) / "AppData" / "Roaming";
        case Os::mac:
            return home_dir(os) / "Library" / "Application Support";
        case Os::linux:
            break;
    }
    if (auto xdg = env_path("XDG_DATA_HOME")) return *xdg;
    return home_dir(os) / ".local" / "share";
}

bool is_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The whole file as UTF-8 text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !is_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path data_dir() {
    const auto folder = app_data_parent(platform::run_context().os) / DATA_DIR_NAME;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "can't create the data folder");
    return folder;
}

std::filesystem::path bundle_root() { return platform::run_context().resource_dir; }

std::string bundled(std::string_view key) {
    const auto text = read_utf8_file(bundle_root() / BUILD_SETTINGS_FILE);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
            rest.remove_prefix(end + (crlf ? 2 : 1));
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim(line.substr(0, equals)) == key) return std::string(trim(line.substr(equals + 1)));
    }
    return {};
}

std::string bundled_server() { return clean_url(bundled("TALLYFOLD_SERVER_URL")); }

std::filesystem::path saved_server_file() { return data_dir() / SAVED_SERVER_FILE; }

std::string server_url() {
    try {
        if (const auto saved = read_utf8_file(saved_server_file())) {
            if (auto address = clean_url(*saved); !address.empty()) return address;
        }
    } catch (const std::exception&) {
        // No data folder: fall back to the build's address as for a missing file.
    }
    if (auto address = bundled_server(); !address.empty()) return address;
    return std::string(DEFAULT_SERVER);
}

std::string target() { return platform::run_context().os == Os::mac ? "mac" : "windows"; }

std::optional<nlohmann::json> health(const std::string& address, std::chrono::milliseconds timeout) {
    platform::HttpRequest request;
    request.url = address + std::string(HEALTH_PATH);
    request.timeout = timeout;
    try {
        const auto response = platform::http_send(request);
        if (response.status != 200) return std::nullopt;
        auto answer =
            nlohmann::json::parse(response.body.empty() ? std::string("{}") : response.body, nullptr,
                                  /*allow_exceptions=*/false);
        if (!answer.is_object()) return std::nullopt;
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pellwick::desktop
