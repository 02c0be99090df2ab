// One HTTP exchange over libcurl. curl follows no redirect here (the loop in http_client.cpp does), reads
// the proxy from the environment and verifies certificates against the system's store by default.
#include <curl/curl.h>

#include <algorithm>
#include <exception>

#include "pellwick/platform/http_client.h"
#include "pellwick/platform/text.h"
#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform {
namespace {

using CurlHandle = unique_handle<CURL, curl_easy_cleanup>;
using CurlList = unique_handle<curl_slist, curl_slist_free_all>;

// What the callbacks fill while curl runs.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    std::exception_ptr sink_error;
    std::size_t body_received = 0;
    bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (100 Continue, a proxy's CONNECT) came before, so start over.
        exchange.response.headers.clear();
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            exchange.response.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        exchange.response.headers[ascii_lower(trim(line.substr(0, colon)))] =
            std::string(trim(line.substr(colon + 1)));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view chunk(data, size * count);
    const int status = exchange.response.status;
    exchange.body_received += chunk.size();
    if (exchange.request->body_limit && exchange.body_received > *exchange.request->body_limit) {
        exchange.too_large = true;
        return 0;  // aborts the transfer
    }
    if (exchange.request->body_sink && status >= 200 && status <= 299) {
        try {
            exchange.request->body_sink(exchange.response, chunk);
        } catch (...) {
            exchange.sink_error = std::current_exception();
            return 0;  // aborts the transfer
        }
    } else {
        exchange.response.body.append(chunk);
    }
    return chunk.size();
}

template <typename T>
void set(CURL* curl, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(curl, option, value);
    if (result != CURLE_OK) throw HttpNetworkError(result, curl_easy_strerror(result));
}

bool has_header(const HttpRequest& request, std::string_view lower_case_name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& header) { return ascii_lower(header.first) == lower_case_name; });
}

}  // namespace

void http_global_init() {
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw HttpNetworkError(result, curl_easy_strerror(result));
}

namespace detail {

HttpResponse http_exchange(const HttpRequest& request) {
    CurlHandle curl(curl_easy_init());
    if (!curl) throw HttpNetworkError(CURLE_FAILED_INIT, "curl_easy_init failed");
    Exchange exchange;
    exchange.request = &request;
    exchange.response.url = request.url;
    char error_text[CURL_ERROR_SIZE] = {};

    set(curl.get(), CURLOPT_URL, request.url.c_str());
    set(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl.get(), CURLOPT_NOSIGNAL, 1L);
    set(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    // The time-out bounds the connection and every wait for data, not the whole exchange: a long
    // download that keeps moving is never cut.
    const long timeout_ms =
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(request.timeout.count(), 1));
    set(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    set(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl.get(), CURLOPT_LOW_SPEED_TIME, std::max((timeout_ms + 999) / 1000, 1L));

    if (request.method == "HEAD") {
        set(curl.get(), CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        if (request.method != "POST") set(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
        set(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        set(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CurlList headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw HttpNetworkError(CURLE_OUT_OF_MEMORY, "curl_slist_append failed");
        (void)headers.release();
        headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is how curl sends a header with an empty value; "Name:" would remove it.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would add a form Content-Type to every body and an Expect to large ones; send only ours.
    if (!has_header(request, "content-type")) add_header("Content-Type:");
    if (!has_header(request, "expect")) add_header("Expect:");
    set(curl.get(), CURLOPT_HTTPHEADER, headers.get());

    set(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    set(curl.get(), CURLOPT_HEADERDATA, &exchange);
    set(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    set(curl.get(), CURLOPT_WRITEDATA, &exchange);

    const CURLcode result = curl_easy_perform(curl.get());
    if (exchange.sink_error) std::rethrow_exception(exchange.sink_error);
    if (exchange.too_large) {
        throw HttpNetworkError(HTTP_BODY_TOO_LARGE, "the answer from " + request.url + " is longer than " +
                                                        std::to_string(*request.body_limit) + " bytes");
    }
    if (result != CURLE_OK) {
        throw HttpNetworkError(result, std::string(error_text[0] ? error_text : curl_easy_strerror(result)) +
                                           " (" + request.method + " " + request.url + ")");
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    return std::move(exchange.response);
}

}  // namespace detail

}  // namespace pellwick::platform
