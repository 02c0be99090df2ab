// Cleaning a typed or configured server address down to "scheme://netloc". The URL splitting is our own,
// small and exact: what the address keeps and what makes it unusable must not depend on a library's view.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/desktop/server.h"
#include "pellwick/platform/text.h"

namespace pellwick::desktop {
namespace {

// True for an ASCII hex digit; the cast keeps chars with the high bit set out of isxdigit's
// undefined range.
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
    // The zone must be non-empty and hold no second '%'; its characters are not checked further.
    if (const auto percent = text.find('%'); percent != std::string_view::npos) {
        const auto zone = text.substr(percent + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
        text = text.substr(0, percent);
    }
    std::vector<std::string_view> groups;
    // Splits on every colon, so "::1" gives the groups "", "", "1"; even the shortest address,
    // "::", gives three.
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
    // Nine is the most a valid form splits into, as in "1:2:3:4:5:6:7::".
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
        // A leading or trailing empty group is allowed only as half of a "::" at that end: "::1"
        // has its gap at 1, and before drops to 0; in ":1::2" before drops to 1, which is refused.
        if (groups.front().empty() && --before != 0) return false;
        if (groups.back().empty() && --after != 0) return false;
        // "::" stands for at least one zero group, so at most seven written groups may sit beside
        // it.
        if (before + after > 7) return false;
    } else if (count != 8 || groups.front().empty() || groups.back().empty()) {
        return false;
    }
    auto valid_group = [](std::string_view group) {
        return !group.empty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), is_hex);
    };
    // Only the groups outside the gap are checked; the "0" placeholders pass.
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
    // Tabs, CR and LF are dropped wherever they stand before any splitting.
    std::string url;
    std::copy_if(text.begin(), text.end(), std::back_inserter(url),
                 [](char c) { return c != '\t' && c != '\r' && c != '\n'; });
    UrlParts parts;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    auto scheme_char = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
        parts.scheme = platform::ascii_lower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    // No "//" means no network location, which clean_url refuses.
    if (!rest.starts_with("//")) return parts;
    // The location ends at the first '/', '?' or '#', or at the end of the text.
    const std::string_view netloc = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    parts.netloc = std::string(netloc);

    const auto open = netloc.find('[');
    const auto close = netloc.find(']');
    // One bracket without the other is refused.
    if ((open == std::string_view::npos) != (close == std::string_view::npos)) return std::nullopt;
    if (open != std::string_view::npos) {
        const auto end = netloc.find(']', open);
        if (end == std::string_view::npos || !is_ipv6(netloc.substr(open + 1, end - open - 1)))
            return std::nullopt;
    }
    // The host follows the last '@', so user info is skipped; it is the bracketed text, or else
    // runs up to the first ':', so "user@h:8080" gives "h".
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

std::string clean_url(std::optional<std::string_view> text) {
    std::string candidate(platform::trim(text.value_or("")));
    while (candidate.ends_with('/')) candidate.pop_back();
    if (!candidate.empty() && candidate.find("://") == std::string::npos) candidate.insert(0, "http://");
    const auto parts = split_url(candidate);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->netloc ||
        parts->host.empty()) {
        return {};
    }
    // The location is kept as written, port and user info included; only the scheme is
    // lower-cased.
    return parts->scheme + "://" + *parts->netloc;
}

}  // namespace pellwick::desktop
