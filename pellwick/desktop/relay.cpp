// Starting the relay, and its listener: 127.0.0.1 only, one thread per connection up to a bound.
#include "pellwick/desktop/relay.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pellwick/desktop/callback_relay.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/text.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <pthread.h>
#endif

namespace pellwick::desktop {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for the events or the deadline has passed.
bool wait_ready(tcp::socket& socket, short events, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
#ifdef _WIN32
    WSAPOLLFD entry{socket.native_handle(), events, 0};
    return WSAPoll(&entry, 1, static_cast<INT>(left)) > 0;
#else
    pollfd entry{socket.native_handle(), events, 0};
    return ::poll(&entry, 1, static_cast<int>(left)) > 0;
#endif
}

// A non-blocking socket whose reads and writes wait at most until the deadline.
class SocketTransport : public Transport {
  public:
    explicit SocketTransport(tcp::socket& socket) : socket_(socket) {}

    std::size_t read_some(char* data, std::size_t size, error_code& error) override {
        for (;;) {
            const auto got = socket_.read_some(asio::buffer(data, size), error);
            if (error != asio::error::would_block) return got;
            if (!wait_ready(socket_, POLLIN, deadline_)) {
                error = asio::error::timed_out;
                return 0;
            }
        }
    }
    std::size_t write_some(const char* data, std::size_t size, error_code& error) override {
        for (;;) {
            const auto sent = socket_.write_some(asio::buffer(data, size), error);
            if (error != asio::error::would_block) return sent;
            if (!wait_ready(socket_, POLLOUT, deadline_)) {
                error = asio::error::timed_out;
                return 0;
            }
        }
    }
    void set_deadline(Clock::time_point deadline) override { deadline_ = deadline; }

  private:
    tcp::socket& socket_;
    Clock::time_point deadline_ = Clock::now();
};

// Bounds the number of connection threads.
class Slots {
  public:
    explicit Slots(int count) : free_(count) {}
    void take() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

void handle_connection(const CallbackRelay& relay, tcp::socket socket) {
    error_code ignored;
    socket.non_blocking(true, ignored);
    SocketTransport transport(socket);
    relay.serve(transport);
    // Closing with unread input would reset the connection and could lose the answer on its way: say we are
    // done, then take what the client still sends, briefly.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    transport.set_deadline(Clock::now() + std::chrono::seconds(1));
    char sink[4096];
    for (std::size_t drained = 0; drained < RELAY_BODY_LIMIT;) {
        error_code error;
        const auto got = transport.read_some(sink, sizeof sink, error);
        if (error) break;
        drained += got;
    }
    socket.close(ignored);
}

void name_this_thread(const char* name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#elif !defined(_WIN32)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

struct Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Slots slots{detail::RELAY_CONNECTIONS};
};

[[noreturn]] void serve_forever(std::shared_ptr<Listener> listener,
                                std::shared_ptr<const CallbackRelay> relay) {
    name_this_thread("oauth-relay");
    for (;;) {
        listener->slots.take();
        tcp::socket socket(listener->io);
        error_code error;
        listener->acceptor.accept(socket, error);
        if (error) {
            listener->slots.give_back();
            // Out of descriptors, say: give the connections in hand time to finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        try {
            std::thread([listener, relay, socket = std::move(socket)]() mutable {
                handle_connection(*relay, std::move(socket));
                listener->slots.give_back();
            }).detach();
        } catch (...) {
            listener->slots.give_back();
        }
    }
}

}  // namespace

namespace detail {

bool is_local_server(std::string_view address) {
    const auto scheme_end = address.find("://");
    std::string_view netloc = scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
    if (const auto at = netloc.rfind('@'); at != std::string_view::npos) netloc = netloc.substr(at + 1);
    std::string_view host;
    if (!netloc.empty() && netloc.front() == '[') {
        host = netloc.substr(1, netloc.find(']') - 1);
    } else {
        host = netloc.substr(0, netloc.find(':'));
    }
    const std::string lower = platform::ascii_lower(host);
    return lower == "127.0.0.1" || lower == "localhost" || lower == "::1";
}

std::optional<int> callback_port(const nlohmann::json& health_answer) {
    if (!health_answer.is_object()) return std::nullopt;
    const auto member = health_answer.find("callback_port");
    if (member == health_answer.end()) return std::nullopt;
    double value = 0;
    if (member->is_number_unsigned()) {
        value = static_cast<double>(member->get<std::uint64_t>());
    } else if (member->is_number_integer()) {
        value = static_cast<double>(member->get<std::int64_t>());
    } else if (member->is_number_float()) {
        value = std::trunc(member->get<double>());
    } else if (member->is_string()) {
        // A decimal whole number, blanks around it allowed.
        std::string_view digits = platform::trim(member->get_ref<const std::string&>());
        if (digits.empty()) return std::nullopt;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.size() > 12) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (negative) value = -value;
    } else {
        return std::nullopt;  // null, booleans, lists, objects
    }
    if (!(value >= 1 && value <= 65535)) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace detail

void start_relay(const std::string& address, const nlohmann::json& health_answer,
                 std::function<void()> on_done) {
    if (detail::is_local_server(address)) return;
    const auto port = detail::callback_port(health_answer);
    if (!port) return;
    try {
        auto relay = std::make_shared<const CallbackRelay>(address, std::move(on_done), platform::http_send);
        auto listener = std::make_shared<Listener>();
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                     static_cast<unsigned short>(*port));
        listener->acceptor.open(endpoint.protocol());
#ifndef _WIN32
        // Lets a restarted program listen again while its old connections linger; on Windows the same
        // option would let a second listener take the port, so it stays off there.
        listener->acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
        listener->acceptor.bind(endpoint);
        listener->acceptor.listen();
        std::thread(serve_forever, std::move(listener), std::move(relay)).detach();
    } catch (...) {
        // The port is taken or not allowed: no relay, and the program runs on without one.
    }
}

}  // namespace pellwick::desktop
