#include "pellwick/platform/download_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <system_error>

#include "pellwick/platform/text.h"

namespace pellwick::platform {
namespace {

// Room under the usual limit of 255 bytes for " (n)" and the temporary name's additions.
constexpr std::size_t MOST_NAME_BYTES = 200;

bool forbidden(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// "report.pdf" is "report" and ".pdf"; a name without a dot has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Cuts UTF-8 text to at most `bytes`, never inside a character.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::string trim(std::string text, std::string_view leading, std::string_view trailing) {
    const auto first = text.find_first_not_of(leading);
    if (first == std::string::npos) return {};
    text.erase(0, first);
    const auto last = text.find_last_not_of(trailing);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

bool is_device_name(const std::string& name) {
    auto stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static const std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    const auto last_part = suggested.find_last_of("/\\");
    if (last_part != std::string_view::npos) suggested.remove_prefix(last_part + 1);
    std::string name;
    for (const unsigned char c : suggested) {
        if (c < 0x20 || c == 0x7f) continue;  // control characters go
        name += forbidden(c) ? '_' : static_cast<char>(c);
    }
    name = trim(std::move(name), ". ", ". ");
    if (name.empty()) return "download";
    if (name.size() > MOST_NAME_BYTES) {
        const auto [stem, extension] = split_extension(name);
        name = extension.size() < MOST_NAME_BYTES / 2 ? cut_utf8(stem, MOST_NAME_BYTES - extension.size()) + extension
                                                      : cut_utf8(name, MOST_NAME_BYTES);
    }
    if (is_device_name(name)) name = "_" + name;
    return name;
}

std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    const auto [stem, extension] = split_extension(name);
    return stem + " (" + std::to_string(n) + ")" + extension;
}

std::filesystem::path temporary_download_path(const std::filesystem::path& folder, const std::string& name) {
    static thread_local std::mt19937 random{std::random_device{}()};
    for (;;) {
        auto candidate = folder / path_from_utf8("." + name + "." + std::to_string(random() % 1000000) + ".part");
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) return candidate;
    }
}

std::filesystem::path move_to_free_name(const std::filesystem::path& temporary, const std::filesystem::path& folder,
                                        const std::string& name) {
    for (int n = 0;; ++n) {
        const auto target = folder / path_from_utf8(numbered_name(name, n));
        // A hard link is made only where no file has the name: a file that appeared meanwhile is never
        // replaced, which a rename could do.
        std::error_code error;
        std::filesystem::create_hard_link(temporary, target, error);
        if (!error) {
            std::filesystem::remove(temporary, error);
            return target;
        }
        if (std::filesystem::exists(target, error)) continue;
        // A folder without hard links (FAT, say): a rename to a name that is free now.
        std::filesystem::rename(temporary, target);
        return target;
    }
}

}  // namespace pellwick::platform
