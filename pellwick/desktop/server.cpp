#include "pellwick/desktop/server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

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

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_ipv4(std::string_view text) {
    int octets = 0;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view octet = text.substr(0, dot);
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
        if (!std::all_of(octet.begin(), octet.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (std::stoi(std::string(octet)) > 255) return false;
        ++octets;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return octets == 4;
}

// An IPv6 address in text form: hex groups, at most one "::", maybe a dotted IPv4 tail and a "%zone".
bool is_ipv6(std::string_view text) {
    if (const auto percent = text.find('%'); percent != std::string_view::npos) {
        const auto zone = text.substr(percent + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
        text = text.substr(0, percent);
    }
    std::vector<std::string_view> groups;
    for (size_t start = 0;;) {
        const auto colon = text.find(':', start);
        groups.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (groups.size() < 3) return false;
    if (groups.back().find('.') != std::string_view::npos) {
        if (!is_ipv4(groups.back())) return false;
        groups.back() = "0";
        groups.push_back("0");
    }
    const size_t count = groups.size();
    if (count > 9) return false;
    // Where "::" stands: an empty group that is neither first nor last.
    std::optional<size_t> gap;
    for (size_t i = 1; i + 1 < count; ++i) {
        if (!groups[i].empty()) continue;
        if (gap) return false;
        gap = i;
    }
    size_t before = count, after = 0;
    if (gap) {
        before = *gap;
        after = count - *gap - 1;
        if (groups.front().empty() && --before != 0) return false;
        if (groups.back().empty() && --after != 0) return false;
        if (before + after > 7) return false;
    } else if (count != 8 || groups.front().empty() || groups.back().empty()) {
        return false;
    }
    auto valid_group = [](std::string_view group) {
        return !group.empty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), is_hex);
    };
    for (size_t i = 0; i < before; ++i) {
        if (!valid_group(groups[i])) return false;
    }
    for (size_t i = count - after; i < count; ++i) {
        if (!valid_group(groups[i])) return false;
    }
    return true;
}

struct UrlParts {
    std::string scheme;                 // lower case; empty when there is none
    std::optional<std::string> netloc;  // as written
    std::string host;
};

// Splits a URL as far as cleaning needs it. Nothing when the network location's brackets do not hold an
// IPv6 address.
std::optional<UrlParts> split_url(std::string_view text) {
    std::string url;
    std::copy_if(text.begin(), text.end(), std::back_inserter(url),
                 [](char c) { return c != '\t' && c != '\r' && c != '\n'; });
    UrlParts parts;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    auto scheme_char = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
        for (char c : rest.substr(0, colon))
            parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest.remove_prefix(colon + 1);
    }
    if (!rest.starts_with("//")) return parts;
    const std::string_view netloc = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    parts.netloc = std::string(netloc);

    const auto open = netloc.find('[');
    const auto close = netloc.find(']');
    if ((open == std::string_view::npos) != (close == std::string_view::npos)) return std::nullopt;
    if (open != std::string_view::npos) {
        const auto end = netloc.find(']', open);
        if (end == std::string_view::npos || !is_ipv6(netloc.substr(open + 1, end - open - 1)))
            return std::nullopt;
    }
    std::string_view host =
        netloc.substr(netloc.rfind('@') == std::string_view::npos ? 0 : netloc.rfind('@') + 1);
    if (const auto bracket = host.find('['); bracket != std::string_view::npos) {
        host = host.substr(bracket + 1);
        host = host.substr(0, host.find(']'));
    } else {
        host = host.substr(0, host.find(':'));
    }
    parts.host = std::string(host);
    return parts;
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

std::string clean_url(std::optional<std::string_view> text) {
    std::string candidate(trim(text.value_or("")));
    while (candidate.ends_with('/')) candidate.pop_back();
    if (!candidate.empty() && candidate.find("://") == std::string::npos) candidate.insert(0, "http://");
    const auto parts = split_url(candidate);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->netloc ||
        parts->host.empty()) {
        return {};
    }
    return parts->scheme + "://" + *parts->netloc;
}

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
