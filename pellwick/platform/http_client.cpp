/*
 * Implements http_send's redirect loop over one backend exchange, the error classes with their
 * "http" category, and the reference resolution that turns a Location header into the next
 * address. follow rewrites a copy of the request for each redirect it takes, and resolve_location
 * splits base and reference into parts, merges them and removes dot segments. Backend network
 * errors pass through unchanged; only a final non-2xx answer becomes HttpStatusError.
 */
#include "pellwick/platform/http_client.h"

#include <algorithm>
#include <cctype>

#include "pellwick/platform/text.h"

namespace pellwick::platform {
namespace {

// With this bound at most eleven exchanges happen for one http_send.
constexpr int MAX_REDIRECTS = 10;

// Codes other than HTTP_BODY_TOO_LARGE are backend codes and are only shown as numbers, e.g. 28
// gives "HTTP client code 28".
class HttpCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "http"; }
    std::string message(int code) const override {
        if (code == HTTP_BODY_TOO_LARGE) return "the answer is larger than the request allows";
        return "HTTP client code " + std::to_string(code);
    }
};

// 300, 304 and other 3xx are not redirects here; they are final answers, and http_send throws them
// as HttpStatusError.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Turns the request into the one that follows a redirect, or answers false when the answer is final.
bool follow(HttpRequest& request, const HttpResponse& response) {
    if (!is_redirect(response.status)) return false;
    const std::string location = response.header("location");
    if (location.empty()) return false;
    // Any other method, and a POST answered with 307 or 308, is not followed, so the 3xx becomes
    // the final answer.
    if (request.method == "GET" || request.method == "HEAD") {
        // Fetching again is safe after any redirect.
    } else if (request.method == "POST" && response.status != 307 && response.status != 308) {
        // The redirected POST becomes a fetch of the new address: no body, nothing that describes one.
        request.method = "GET";
        request.body.clear();
        // Names are compared in lower case, so "Content-Type", "Content-Length" and
        // "Transfer-Encoding" go whatever their spelling.
        std::erase_if(request.headers, [](const auto& header) {
            const std::string name = ascii_lower(header.first);
            return name.starts_with("content-") || name == "transfer-encoding";
        });
    } else {
        return false;
    }
    // Resolved against the address that gave this answer, not the first request's address, so
    // chains of relative redirects resolve step by step.
    request.url = detail::resolve_location(response.url, location);
    return true;
}

// Concatenating the fields in order gives the reference back, without its fragment. has_authority
// is kept apart because "//" with an empty host still counts as an authority.
struct UrlParts {
    std::string scheme;     // with its ':'
    std::string authority;  // with its leading "//", or empty
    std::string path;
    std::string query;  // with its '?', or empty
    bool has_authority = false;
};

// Splits a URI reference into the parts that reference resolution works on (fragment dropped).
UrlParts split_reference(std::string_view text) {
    UrlParts parts;
    text = text.substr(0, text.find('#'));
    const auto scheme_end = text.find(':');
    // A scheme needs a leading letter and only scheme characters before the ':'. "a/b:c" has a '/'
    // before the colon, so it has no scheme and is a path.
    if (scheme_end != std::string_view::npos && scheme_end > 0 &&
        std::isalpha(static_cast<unsigned char>(text[0])) &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
        parts.scheme = std::string(text.substr(0, scheme_end + 1));
        text.remove_prefix(scheme_end + 1);
    }
    if (text.starts_with("//")) {
        // The authority runs to the first '/' or '?' after "//", or to the end.
        const auto end = text.find_first_of("/?", 2);
        parts.authority = std::string(text.substr(0, end));
        parts.has_authority = true;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    const auto query_start = text.find('?');
    parts.path = std::string(text.substr(0, query_start));
    if (query_start != std::string_view::npos) parts.query = std::string(text.substr(query_start));
    return parts;
}

// Removes "." and ".." segments from a path.
std::string remove_dot_segments(std::string_view path) {
    // "/a/b/../c/./" becomes "/a/c/", and "/a/b/.." becomes "/a/". A ".." at the top has nothing
    // to pop and is dropped, and a final "." or ".." leaves a trailing slash.
    std::vector<std::string_view> kept;
    const bool absolute = path.starts_with('/');
    if (absolute) path.remove_prefix(1);
    bool ends_in_folder = false;
    while (true) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        ends_in_folder = last && (segment == "." || segment == "..");
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (last) break;
        path.remove_prefix(slash + 1);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    if (ends_in_folder && !result.ends_with('/')) result += '/';
    return result;
}

}  // namespace

// Names are stored in lower case, so lookup is exact. A missing header and an empty value both
// give empty text.
std::string HttpResponse::header(const std::string& lower_case_name) const {
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
}

HttpNetworkError::HttpNetworkError(int backend_code, const std::string& what)
    : std::system_error(backend_code, http_category(), what) {}

HttpStatusError::HttpStatusError(HttpResponse response)
    : std::runtime_error("HTTP status " + std::to_string(response.status) + " from " + response.url),
      response_(std::move(response)) {}

// A single function-local instance, so comparing error categories by address works.
const std::error_category& http_category() {
    static const HttpCategory category;
    return category;
}

HttpResponse http_send(const HttpRequest& request) {
    HttpRequest current = request;
    // Example: after ten followed redirects, the response with redirects == 10 is final even when
    // it is a 301, and then it is thrown as HttpStatusError.
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = detail::http_exchange(current);
        // The redirect past the tenth is not followed: like any redirect that is not, it is the final answer.
        const bool final = redirects == MAX_REDIRECTS || !follow(current, response);
        if (final) {
            if (response.status < 200 || response.status > 299) throw HttpStatusError(std::move(response));
            return response;
        }
    }
}

namespace detail {

std::string resolve_location(const std::string& base, const std::string& location) {
    const UrlParts ref = split_reference(location);
    const UrlParts from = split_reference(base);
    UrlParts target;
    if (!ref.scheme.empty()) {
        target = ref;
        target.path = remove_dot_segments(ref.path);
    } else if (ref.has_authority) {
        target = ref;
        target.scheme = from.scheme;
        target.path = remove_dot_segments(ref.path);
    } else {
        // The base path is kept as it is, without dot removal, when the reference has no path.
        target = from;
        if (ref.path.empty()) {
            // With no scheme, authority or path, a query can only come from a reference that
            // starts with '?'; an empty reference or a bare fragment keeps the base's query.
            if (!location.empty() && location.front() == '?') target.query = ref.query;
        } else {
            target.query = ref.query;
            if (ref.path.starts_with('/')) {
                target.path = remove_dot_segments(ref.path);
            } else {
                // Relative to the folder of the base path; an authority with no path counts as "/".
                std::string merged = from.has_authority && from.path.empty()
                                         ? "/" + ref.path
                                         : from.path.substr(0, from.path.rfind('/') + 1) + ref.path;
                target.path = remove_dot_segments(merged);
            }
        }
    }
    // The fragment was dropped in split_reference, so the result never has one.
    return target.scheme + target.authority + target.path + target.query;
}

}  // namespace detail

}  // namespace pellwick::platform
