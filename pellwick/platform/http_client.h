#pragma once
// One request function over the system's HTTP stack (libcurl, or WinHTTP on Windows).
// Redirects are followed by our own loop so that the rules hold the same on every backend:
// GET (and HEAD) follows 301/302/303/307/308; POST follows 301/302/303 as a GET without body or content
// headers; other methods follow none; at most 10 redirects. A redirect that is not followed (the eleventh
// included) counts as the final answer, so it comes back as an HTTP error status with its body.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pellwick::platform {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; the last of repeated headers
    std::string body;                            // empty when the body went to a sink
    std::string url;                             // the address that gave this answer

    std::string header(const std::string& lower_case_name) const;
};

// Hands out the body of a final 2xx answer piece by piece instead of collecting it.
// It sees the answer's status and headers first; throwing from it aborts the transfer.
using BodySink = std::function<void(const HttpResponse& head, std::string_view chunk)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // only these are sent, beside the defaults
    std::string body;
    // Bounds the connection and each wait for data, not the exchange as a whole.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    BodySink body_sink;
    // The most body bytes one answer may bring, whether collected or handed to the sink; a longer one is
    // no answer (HTTP_BODY_TOO_LARGE). None: no bound (a download).
    std::optional<std::size_t> body_limit;
};

// An answer whose body runs past the request's body_limit counts as no answer, with this code (no backend
// uses it).
inline constexpr int HTTP_BODY_TOO_LARGE = -2;

// No answer: name resolution, refused or dropped connections, TLS, time-outs, a reply that is not HTTP,
// a body cut short or past the request's bound. Carries the backend's own code in the "http" category.
class HttpNetworkError : public std::system_error {
public:
    HttpNetworkError(int backend_code, const std::string& what);
};

// The final answer's status lies outside 200-299; its body comes along.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(HttpResponse response);
    int status() const { return response_.status; }
    const HttpResponse& response() const { return response_; }

private:
    HttpResponse response_;
};

const std::error_category& http_category();

// Prepares the HTTP stack; call once in main before any other thread starts.
void http_global_init();

// Sends the request, following redirects. Answers a 2xx final response; throws HttpNetworkError or
// HttpStatusError otherwise.
HttpResponse http_send(const HttpRequest& request);

namespace detail {
// One exchange with no redirect followed: what a backend provides.
HttpResponse http_exchange(const HttpRequest& request);
// The address a Location header leads to, relative to the address that answered.
std::string resolve_location(const std::string& base, const std::string& location);
}  // namespace detail

}  // namespace pellwick::platform
