/*
 * Derives a web origin and a host from an address text. `split` cuts the address into a
 * lower-cased scheme and host plus the port text, dropping user info, path, query and fragment.
 * `origin_of` keeps only http and https addresses that have a host and drops their default ports.
 * `host_of` returns the host alone.
 */
#include "pellwick/platform/origin.h"

#include <algorithm>

namespace pellwick::platform {
namespace {

// Only ASCII A to Z are lowered, so the result doesn't depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

struct Parts {
    std::string scheme, host, port;
};

// Splits "scheme://[user@]host[:port][/...]"; an empty host when the address has none.
Parts split(std::string_view address) {
    Parts parts;
    const auto scheme_end = address.find("://");
    // An address without "://", such as "mailto:x", gives all parts empty.
    if (scheme_end == std::string_view::npos) return parts;
    parts.scheme = lower(address.substr(0, scheme_end));
    std::string_view netloc = address.substr(scheme_end + 3);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
    // The last '@' ends the user info, so "a@b@host" leaves "host".
    if (const auto at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);

    std::string_view host = netloc, port;
    if (netloc.starts_with('[')) {
        const auto close = netloc.find(']');
        if (close == std::string_view::npos) return parts;
        host = netloc.substr(0, close + 1);
        if (netloc.size() > close + 1 && netloc[close + 1] == ':') port = netloc.substr(close + 2);
    } else if (const auto colon = netloc.find(':'); colon != std::string_view::npos) {
        host = netloc.substr(0, colon);
        port = netloc.substr(colon + 1);
    }
    parts.host = lower(host);
    // The port stays text and isn't checked for digits.
    parts.port = std::string(port);
    return parts;
}

}  // namespace

std::string origin_of(std::string_view address) {
    if (address == "about:blank") return "null";
    const auto parts = split(address);
    if (parts.host.empty() || (parts.scheme != "http" && parts.scheme != "https")) return {};
    const bool default_port =
        (parts.scheme == "http" && parts.port == "80") || (parts.scheme == "https" && parts.port == "443");
    std::string origin = parts.scheme + "://" + parts.host;
    if (!parts.port.empty() && !default_port) origin += ":" + parts.port;
    return origin;
}

std::string host_of(std::string_view address) { return split(address).host; }

}  // namespace pellwick::platform
