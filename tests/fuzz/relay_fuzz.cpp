// libFuzzer target: arbitrary bytes as a browser's request to the relay, through the same reading,
// limits, forwarding rules and answer writing as a real connection. The server is a stand-in whose answer
// the input picks. Aborts when an answer is malformed or the rules are broken.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pellwick/desktop/callback_relay.h"

using namespace pellwick;
using namespace pellwick::desktop;

namespace {

constexpr std::string_view UPSTREAM = "https://tallyfold.example";

void require(bool condition) {
    if (!condition) std::abort();
}

class BytesTransport : public Transport {
  public:
    explicit BytesTransport(std::string_view input) : input_(input) {}
    std::size_t read_some(char* data, std::size_t size, boost::system::error_code& error) override {
        if (input_.empty()) {
            error = boost::asio::error::eof;
            return 0;
        }
        // Small, uneven pieces, as a network delivers them.
        const std::size_t take = std::min({size, input_.size(), std::size_t{1} + input_.size() % 977});
        input_.copy(data, take);
        input_.remove_prefix(take);
        error = {};
        return take;
    }
    std::size_t write_some(const char* data, std::size_t size, boost::system::error_code& error) override {
        output.append(data, size);
        error = {};
        return size;
    }
    void set_deadline(std::chrono::steady_clock::time_point) override {}
    std::string output;

  private:
    std::string_view input_;
};

int callbacks = 0;

platform::HttpResponse stand_in_server(const platform::HttpRequest& request) {
    // What reaches the server: only the return paths, the method kept, a body and one header for POST alone.
    require(request.url.starts_with(UPSTREAM));
    const auto target = std::string_view(request.url).substr(UPSTREAM.size());
    require(is_callback_path(target.substr(0, target.find('?'))));
    require(request.timeout == FORWARD_TIMEOUT);
    if (request.method == "GET") {
        require(request.body.empty() && request.headers.empty());
    } else {
        require(request.method == "POST");
        require(request.headers.size() == 1 && request.headers[0].first == "Content-Type" &&
                !request.headers[0].second.empty());
    }
    platform::HttpResponse response;
    response.url = request.url;
    switch (std::hash<std::string>{}(request.url + request.body) % 5) {
        case 0:
            response.status = 200;
            return response;
        case 1:
            response.status = 204;
            return response;
        case 2:
            response.status = 400;
            response.body = R"({"error":"bad_state"})";
            throw platform::HttpStatusError(response);
        case 3:
            response.status = 1234;
            throw platform::HttpStatusError(response);
        default:
            throw platform::HttpNetworkError(7, "refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CallbackRelay relay(
        std::string(UPSTREAM), [] { ++callbacks; }, stand_in_server);
    callbacks = 0;
    BytesTransport transport(std::string_view(reinterpret_cast<const char*>(data), size));
    relay.serve(transport);
    if (transport.output.empty()) {
        require(callbacks == 0);
        return 0;
    }
    // Whatever came in, what goes out is one whole HTTP/1.0 answer with the relay's headers.
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(transport.output), error);
    require(!error && parser.is_done());
    const auto& answer = parser.get();
    require(answer.version() == 10);
    const auto server = answer[http::field::server];
    require(std::string_view(server.data(), server.size()).starts_with(RELAY_PRODUCT));
    require(answer[http::field::content_type] == "text/html; charset=utf-8");
    require(!answer[http::field::date].empty());
    // The window comes forward only for a return the server accepted.
    const unsigned status = answer.result_int();
    require(callbacks == ((status >= 200 && status <= 299) ? 1 : 0));
    return 0;
}
