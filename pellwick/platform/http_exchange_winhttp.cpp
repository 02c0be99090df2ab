// One HTTP exchange over WinHTTP: the system's proxy settings and trusted certificates, time-outs for
// the connection and each wait for data, and no redirect followed (the shared loop does that).
#include <cstdlib>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>

#include "pellwick/platform/http_client.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/win32.h"

namespace pellwick::platform::detail {
namespace {

using internet_handle = unique_handle<void, WinHttpCloseHandle>;

// The code is read first, before building the text can change it; `what` then builds the text.
template <typename What>
[[noreturn]] void fail(What what) {
    // The error carries the Windows code as its number; the message ends with the system's
    // description of the code and then the raw code in parentheses.
    const DWORD code = GetLastError();
    throw HttpNetworkError(static_cast<int>(code),
                           what() + ": " + win32::describe(code) + " (" + std::to_string(code) + ")");
}

// Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    // This first call has no buffer and only asks for the size. A present header makes it fail
    // with ERROR_INSUFFICIENT_BUFFER and sets `size` in bytes.
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    // Any other outcome, or a size of zero, means there is no text to read. That gives empty text,
    // not an error.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    // `size` counts bytes, so it is divided by sizeof(wchar_t) to get characters; the buffer has
    // room for the terminating null.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // A successful read sets `size` to the length without the terminator, so this resize drops the
    // trailing null.
    text.resize(size / sizeof(wchar_t));
    return text;
}

// "Name: value" lines after the status line; names in lower case, the last of repeated names wins.
std::map<std::string, std::string> parse_headers(const std::string& raw) {
    std::map<std::string, std::string> headers;
    // The first CRLF ends the status line, which is skipped. Text with no CRLF at all gives an
    // empty map.
    std::size_t start = raw.find("\r\n");
    // The loop stops at the CRLF that is the last two bytes. For "HTTP/1.1 200 OK\r\nA:
    // b\r\n\r\n", "A: b" is read, then the empty line, then the loop ends.
    while (start != std::string::npos && start + 2 < raw.size()) {
        start += 2;
        const std::size_t end = raw.find("\r\n", start);
        const std::string line =
            raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = line.find(':');
        // Lines without a colon are skipped, and so are lines that start with one, such as ": x".
        if (colon != std::string::npos && colon > 0) {
            std::string value = line.substr(colon + 1);
            // Spaces and tabs are trimmed at both ends: "Content-Length:  42 " stores "42" under
            // "content-length". A value of only blanks becomes empty.
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            headers[lower(line.substr(0, colon))] = value;
        }
        // An `end` of npos (the last line had no CRLF) ends the loop.
        start = end;
    }
    return headers;
}

}  // namespace

HttpResponse http_exchange(const HttpRequest& request) {
    const std::wstring url = win32::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // Lengths of -1 make WinHttpCrackUrl return pointers into `url` rather than copies, so `url`
    // must outlive the reads below.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength =
        DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        fail([&] { return std::string("Can't read ") + request.url; });
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // The system's proxy settings, as the user set them for Windows.
    internet_handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
    // If a session with automatic proxy resolution can't be opened, the default proxy setting is
    // tried before giving up.
    if (!session)
        session.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) fail([&] { return std::string("Can't use the system's HTTP stack"); });
    // The count is capped at INT32_MAX so a huge time-out can't wrap to a negative int. One value
    // serves name resolution, connecting, sending and each receive.
    const int timeout = static_cast<int>(std::min<long long>(request.timeout.count(), INT32_MAX));
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

    // `nPort` comes from the cracked address, which holds the scheme's port when the address names
    // none.
    internet_handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) fail([&] { return std::string("Can't connect to ") + request.url; });
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring method = win32::widen(request.method);
    internet_handle exchange(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange) fail([&] { return std::string("Can't send to ") + request.url; });
    // With redirects off, a 3xx answer comes back as it is, for the caller to follow.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(exchange.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));

    std::wstring headers;
    // Each header ends in CRLF. The length DWORD(-1) below tells WinHTTP the text is
    // null-terminated.
    for (const auto& [name, value] : request.headers) headers += win32::widen(name + ": " + value) + L"\r\n";
    // The whole body goes with the send, given as both this call's data and the total length.
    if (!WinHttpSendRequest(
            exchange.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : DWORD(-1),
            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0) ||
        !WinHttpReceiveResponse(exchange.get(), nullptr)) {
        fail([&] { return std::string("No answer from ") + request.url; });
    }

    HttpResponse response;
    response.url = request.url;
    DWORD status = 0, size = sizeof(status);
    // WINHTTP_QUERY_FLAG_NUMBER makes the status arrive as a DWORD instead of text.
    if (!WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        fail([&] { return std::string("No status from ") + request.url; });
    response.status = static_cast<int>(status);
    // The raw block starts with the status line, which parse_headers skips. An unreadable block
    // gives no headers.
    response.headers =
        parse_headers(win32::narrow(query_text(exchange.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF)));

    // Only 2xx bodies stream to the sink. Other answers, such as error pages, collect in
    // response.body.
    const bool to_sink = request.body_sink && response.status >= 200 && response.status < 300;
    unsigned long long received = 0;
    std::string chunk;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(exchange.get(), &available))
            fail([&] { return std::string("The answer from ") + request.url + " broke off"; });
        if (available == 0) break;
        chunk.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(exchange.get(), chunk.data(), available, &read))
            fail([&] { return std::string("The answer from ") + request.url + " broke off"; });
        // A read of zero bytes also ends the body.
        if (read == 0) break;
        received += read;
        // The limit is checked before the chunk is handed on. With a limit of 1000 and two reads
        // of 600, the second gives 1200, so the error is thrown and only 600 bytes were delivered.
        if (request.body_limit && received > *request.body_limit) {
            throw HttpNetworkError(HTTP_BODY_TOO_LARGE, "The answer from " + request.url + " is too long");
        }
        if (to_sink) {
            request.body_sink(response, std::string_view(chunk.data(), read));
        } else {
            response.body.append(chunk.data(), read);
        }
    }
    // A connection that closes early can end the read loop quietly: a body shorter than announced is cut.
    const auto announced = response.header("content-length");
    // WinHTTP calls that as success, so there is no Windows error to tell: say what happened.
    const auto expected = announced.empty() ? 0ULL : std::strtoull(announced.c_str(), nullptr, 10);
    // With content-length 5000 and 3200 bytes received, the error is thrown. A missing or
    // non-numeric length parses as 0, so the check never fires then.
    if (received < expected) {
        throw HttpNetworkError(ERROR_WINHTTP_CONNECTION_ERROR,
                               "The download from " + request.url + " broke off after " +
                                   std::to_string(received) + " of " + std::to_string(expected) + " bytes");
    }
    return response;
}

}  // namespace pellwick::platform::detail

namespace pellwick::platform {
// WinHTTP needs no process-wide set-up.
void http_global_init() {}
}  // namespace pellwick::platform
