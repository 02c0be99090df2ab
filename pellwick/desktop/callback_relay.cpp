/*
 * Answers one sign-in return per connection. serve reads the request head over a Transport, drops
 * empty Content-Length lines, and parses it with Beast within header and body limits. answer keeps
 * only GET and POST on the callback paths, and relay forwards those to the upstream server through
 * the Forward function, turning its result into a short page. Only after an upstream 2xx does the
 * done callback run. Every answer goes out as an HTTP/1.0 HTML page with the relay's Server and
 * Date headers, and unreadable requests get a fixed error page or no answer at all.
 */
#include "pellwick/desktop/callback_relay.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <optional>

#include "pellwick/build_info.h"
#include "pellwick/desktop/app.h"
#include "pellwick/desktop/pages.h"
#include "pellwick/platform/text.h"

namespace pellwick::desktop {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Every answer is labelled UTF-8 HTML, including a body passed through from an upstream refusal.
constexpr std::string_view PAGE_TYPE = "text/html; charset=utf-8";
// Used for a forwarded POST that carried no Content-Type.
constexpr std::string_view DEFAULT_BODY_TYPE = "application/x-www-form-urlencoded";

// Beast's synchronous stream requirements over a Transport.
class TransportStream {
  public:
    explicit TransportStream(Transport& transport) : transport_(transport) {}

    // Only the first non-empty buffer is filled, which read_some allows since it may return fewer
    // bytes than asked; when all are empty it returns 0 with no error.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& error) {
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            asio::mutable_buffer buffer = *it;
            if (buffer.size() == 0) continue;
            return transport_.read_some(static_cast<char*>(buffer.data()), buffer.size(), error);
        }
        error = {};
        return 0;
    }
    // The throwing overloads Beast's stream concept also asks for; an error becomes a
    // system_error.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code error;
        const auto size = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return size;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& error) {
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer buffer = *it;
            if (buffer.size() == 0) continue;
            return transport_.write_some(static_cast<const char*>(buffer.data()), buffer.size(), error);
        }
        error = {};
        return 0;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        error_code error;
        const auto size = write_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return size;
    }

  private:
    // Held by reference: the Transport must outlive the stream.
    Transport& transport_;
};

// An HTTP date, written by hand: the C library's names of days and months follow the user's locale.
std::string http_date() {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day name, two-digit day, month name, four-digit year and 24-hour time in UTC, always with
    // the English names from the tables.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday], utc.tm_mday,
                  MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Empty for codes Beast does not know, so such a status line ends after the number.
std::string_view reason(int status) {
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    return text == "<unknown-status>" ? std::string_view() : std::string_view(text.data(), text.size());
}

// The relay's own short answer for a request it does not forward.
CallbackRelay::Answer standard_error(int status) {
    // 404 gives "404 Not Found" as both the title and the heading.
    const std::string line = std::to_string(status) + " " + std::string(reason(status));
    return {status, "<!doctype html><html><head><meta charset='utf-8'><title>" + line +
                        "</title></head><body><h1>" + line + "</h1></body></html>"};
}

void write_answer(TransportStream& stream, CallbackRelay::Answer answer) {
    // A status that can't stand on a status line is no valid answer from the server.
    if (answer.status < 100 || answer.status > 999) answer = standard_error(502);
    http::response<http::string_body> response;
    // Written as HTTP/1.0 with an explicit Content-Length, so the client knows where the page
    // ends.
    response.version(10);
    response.result(static_cast<unsigned>(answer.status));
    const auto phrase = reason(answer.status);
    response.reason(boost::beast::string_view(phrase.data(), phrase.size()));
    response.set(http::field::server, std::string(RELAY_PRODUCT) + "/" + VERSION);
    response.set(http::field::date, http_date());
    response.set(http::field::content_type, std::string(PAGE_TYPE));
    response.body() = std::move(answer.page);
    response.content_length(response.body().size());
    error_code ignored;
    // Write errors are ignored: the client may already have gone, and nothing more is sent.
    http::write(stream, response, ignored);
}

constexpr std::string_view HEAD_END = "\r\n\r\n";

// Reads until the buffer holds a whole request head, or more than the header limit. Errors are left for
// the parser, which meets them again on its own read.
void read_head(TransportStream& stream, boost::beast::flat_buffer& buffer) {
    std::size_t searched = 0;  // where the blank line can't start: a client that sends a byte at a time
                               // must not make each read search everything again
    for (;;) {
        const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        // Stops once the head exceeds the limit, leaving the parser to report header_limit, which
        // becomes 431.
        if (seen.find(HEAD_END, searched) != std::string_view::npos || buffer.size() > RELAY_HEADER_LIMIT)
            return;
        // With 100 bytes seen and no blank line, the next search starts at 97, since the four-byte
        // end may straddle old and new bytes.
        searched = seen.size() < HEAD_END.size() ? 0 : seen.size() - HEAD_END.size() + 1;
        error_code error;
        buffer.commit(stream.read_some(buffer.prepare(4096), error));
        if (error) return;
    }
}

// Drops empty Content-Length lines from the head in the buffer, keeping whatever follows the head.
void drop_empty_content_length(boost::beast::flat_buffer& buffer) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const auto end = seen.find(HEAD_END);
    if (end == std::string_view::npos) return;
    // Only the head is rewritten; any body bytes after the blank line are appended unchanged.
    std::string cleaned = detail::without_empty_content_length(seen.substr(0, end + HEAD_END.size()));
    // Same length means no line was dropped, and the buffer is left as it is.
    if (cleaned.size() == end + HEAD_END.size()) return;
    cleaned.append(seen.substr(end + HEAD_END.size()));
    // The buffer's contents are replaced with the cleaned bytes.
    buffer.consume(buffer.size());
    buffer.commit(asio::buffer_copy(buffer.prepare(cleaned.size()), asio::buffer(cleaned)));
}

// What a request that could not be read gets: nothing when the client sent nothing or went away.
std::optional<int> status_for(const error_code& error) {
    // Limits and the deadline map to 431, 413 and 408. End of stream, a partial message, or any
    // error outside Beast's HTTP category, such as a socket error, gets no answer; other parse
    // errors get 400.
    if (error == http::error::header_limit) return 431;
    if (error == http::error::body_limit) return 413;
    if (error == asio::error::timed_out) return 408;
    if (error == http::error::end_of_stream || error == http::error::partial_message ||
        error.category() != http::make_error_code(http::error::header_limit).category())
        return std::nullopt;
    return 400;
}

}  // namespace

// Exact match only; the caller strips the query first, and a path with an extra trailing slash
// does not match.
bool is_callback_path(std::string_view path) {
    for (auto known : CALLBACK_PATHS)
        if (path == known) return true;
    return false;
}

namespace detail {

// Walks the head line by line, keeping each CRLF. A line is dropped only when it follows the
// request line and its name, compared in lower case, is content-length with a blank value:
// "Content-Length:  " goes, while "Content-Length: 0" stays.
std::string without_empty_content_length(std::string_view head) {
    std::string kept;
    bool request_line = true;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const auto line = head.substr(0, end == std::string_view::npos ? head.size() : end + 2);
        head.remove_prefix(line.size());
        const auto colon = line.find(':');
        const bool empty_length = !request_line && colon != std::string_view::npos &&
                                  platform::ascii_lower(line.substr(0, colon)) == "content-length" &&
                                  platform::trim(line.substr(colon + 1)).empty();
        if (!empty_length) kept.append(line);
        request_line = false;
    }
    return kept;
}

}  // namespace detail

// Forward carries out the upstream request, so the relay never opens connections itself.
CallbackRelay::CallbackRelay(std::string upstream, std::function<void()> on_done, Forward forward)
    : upstream_(std::move(upstream)), on_done_(std::move(on_done)), forward_(std::move(forward)) {}

void CallbackRelay::serve(Transport& transport) const {
    try {
        // One deadline covers reading the whole request, head and body; it is replaced before
        // writing.
        transport.set_deadline(std::chrono::steady_clock::now() + RELAY_READ_TIME);
        TransportStream stream(transport);
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.header_limit(RELAY_HEADER_LIMIT);
        parser.body_limit(RELAY_BODY_LIMIT);

        read_head(stream, buffer);
        // Runs before the parser sees the head, so a request with a blank Content-Length is parsed
        // as if the line were absent.
        drop_empty_content_length(buffer);
        error_code error;
        http::read_header(stream, buffer, parser, error);
        // Only a POST's body is read; a body sent with a GET is neither read nor forwarded.
        if (!error && parser.get().method() == http::verb::post) http::read(stream, buffer, parser, error);

        Answer result;
        if (error) {
            const auto status = status_for(error);
            // No answer is written, and the connection simply ends.
            if (!status) return;
            result = standard_error(*status);
        } else {
            const auto& request = parser.get();
            const auto method = request.method_string();
            const auto target = request.target();
            const auto content_type = request[http::field::content_type];
            result = answer(std::string_view(method.data(), method.size()),
                            std::string_view(target.data(), target.size()),
                            std::string_view(content_type.data(), content_type.size()), request.body());
        }
        transport.set_deadline(std::chrono::steady_clock::now() + RELAY_WRITE_TIME);
        write_answer(stream, std::move(result));
    } catch (...) {
        // One bad connection never takes the relay down.
    }
}

CallbackRelay::Answer CallbackRelay::answer(std::string_view method, std::string_view target,
                                            std::string_view content_type, const std::string& body) const {
    const bool post = method == "POST";
    // Any method other than GET and POST, HEAD included, gets 501.
    if (!post && method != "GET") return standard_error(501);
    // The path is checked without its query: "/x?code=c" is checked as "/x".
    if (!is_callback_path(target.substr(0, target.find('?')))) return standard_error(404);
    // A GET is forwarded with no body, even if one was sent.
    return relay(method, target, content_type, post ? &body : nullptr);
}

CallbackRelay::Answer CallbackRelay::relay(std::string_view method, std::string_view target,
                                           std::string_view content_type, const std::string* body) const {
    platform::HttpRequest request;
    request.method = std::string(method);
    // The target, query included, is appended to the upstream address as received.
    request.url = upstream_ + std::string(target);
    request.timeout = FORWARD_TIMEOUT;
    if (body) {
        request.body = *body;
        // A Content-Type is set only when there is a body to forward.
        request.headers = {
            {"Content-Type", std::string(content_type.empty() ? DEFAULT_BODY_TYPE : content_type)}};
    }
    // A successful answer's body is read to the end and dropped.
    request.body_sink = [](const platform::HttpResponse&, std::string_view) {};
    request.body_limit = UPSTREAM_BODY_LIMIT;

    int status = 0;
    try {
        // A refusal thrown by forward passes its status and body to the browser; write_answer
        // still turns an impossible status into 502.
        status = forward_(request).status;
    } catch (const platform::HttpStatusError& refused) {
        return {refused.status(), refused.response().body};
    } catch (...) {
        // Any other exception leaves status 0, which becomes the 502 page below.
        status = 0;
    }
    // Any status outside 2xx, redirects included, gives the same 502 page.
    if (status < 200 || status > 299)
        return {502, page("Couldn't reach " + std::string(APP_NAME),
                          "The sign-in finished, but the server didn't answer. Check your connection and try "
                          "again in the app.")};
    // Reached only after a 2xx, so on_done runs once for each successful return.
    if (on_done_) {
        try {
            on_done_();
        } catch (...) {
            // The callback's result, an exception included, is of no concern to the browser.
        }
    }
    // Keeps the upstream's own 2xx status, such as 200, with the relay's confirmation page as the
    // body.
    return {status,
            page("Connected", "You can close this tab and go back to " + std::string(APP_NAME) + ".")};
}

}  // namespace pellwick::desktop
