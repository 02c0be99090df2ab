/*
 * Decides which server address is in force (a saved file first, then the build settings, then the
 * fixed default) and locates the data and bundle folders. Every file is read through
 * read_utf8_file, so text that is missing, unreadable or not valid UTF-8 reads as absent. Build
 * settings come as text, either embedded in the program or from the settings file, and
 * settings_value picks one key out of it line by line. health sends one request to the address
 * plus the health path and lets detail::health_answer decide whether the reply counts.
 */
#include "pellwick/desktop/server.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/endpoints.h"
#include "pellwick/platform/build_settings.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/user_folders.h"

namespace pellwick::desktop {
namespace {

using platform::Os;
using platform::trim;

// Strict UTF-8 check: it rejects truncated sequences, bad continuation bytes, overlong forms,
// surrogates and values above U+10FFFF. For example, bytes C0 80 decode to 0, which is below
// SMALLEST[2] = 0x80, so they are rejected as overlong.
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
        // Indexed by sequence length; entries 0 and 1 are never read, since a single byte is
        // handled above.
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The whole file as UTF-8 text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload keeps a missing path or a directory from throwing; either one yields
    // nothing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file passes and yields an empty string, not nothing.
    if (in.bad() || !is_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path data_dir() {
    const auto folder = platform::app_data_folder(platform::run_context().os) / DATA_DIR_NAME;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "can't create the data folder");
    return folder;
}

std::filesystem::path bundle_root() { return platform::run_context().resource_dir; }

std::string bundled(std::string_view key) {
    // A packaged build that is a single program file carries its settings inside itself.
    auto text = platform::embedded_build_settings();
    // The file on disk is read only when the program carries no embedded settings.
    if (!text) text = read_utf8_file(bundle_root() / BUILD_SETTINGS_FILE);
    return text ? detail::settings_value(*text, key) : std::string();
}

std::string bundled_server() { return clean_url(bundled("TALLYFOLD_SERVER_URL")); }

std::filesystem::path saved_server_file() { return data_dir() / SAVED_SERVER_FILE; }

// An unreadable, non-UTF-8 or uncleanable saved file falls through to the build's address, and
// then to DEFAULT_SERVER, so the result is never empty.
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
    // A health answer is a small object: a server that sends more is not the server we look for, and
    // must not keep the window from opening while its answer grows.
    request.body_limit = HEALTH_ANSWER_LIMIT;
    // Any exception from the request, such as a refused connection, a timeout or an over-long
    // answer, becomes nothing, as a non-200 reply does.
    try {
        const auto response = platform::http_send(request);
        return detail::health_answer(response.status, response.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace detail {

// Accepts "\n", "\r\n" and a lone "\r" as line ends, skips lines without "=", and lets the first
// matching key win. The value is everything after the first "=", trimmed: " KEY = a=b \r\n" gives
// "a=b" for KEY.
std::string settings_value(std::string_view text, std::string_view key) {
    if (!is_utf8(text)) return {};
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            // A "\r" at the very end of the text has no following "\n", so it counts as a
            // one-character line end.
            const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crlf ? 2 : 1));
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim(line.substr(0, equals)) == key) return std::string(trim(line.substr(equals + 1)));
    }
    return {};
}

std::optional<nlohmann::json> health_answer(int status, const std::string& body) {
    if (status != 200) return std::nullopt;
    // Parsing without exceptions gives a discarded value on malformed JSON, which is not an object
    // and so yields nothing; arrays, numbers and strings are refused the same way.
    auto answer = nlohmann::json::parse(body.empty() ? std::string("{}") : body, nullptr,
                                        /*allow_exceptions=*/false);
    if (!answer.is_object()) return std::nullopt;
    return answer;
}

}  // namespace detail

}  // namespace pellwick::desktop
