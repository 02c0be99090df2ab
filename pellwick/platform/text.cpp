/*
 * Byte-wise ASCII helpers: trimming, lowering and HTML escaping work on raw chars without any
 * locale, and the two path conversions pass UTF-8 through char8_t so that std::filesystem::path
 * does the encoding for its platform.
 */
#include "pellwick/platform/text.h"

namespace pellwick::platform {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    // find_last_not_of can't fail here because at least one byte isn't white space; for "  ab "
    // first is 2 and last is 3, so substr(2, 2) gives "ab".
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string result(text);
    // Only bytes in A-Z change, so the bytes of multi-byte UTF-8 sequences pass through untouched.
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#x27;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace pellwick::platform
