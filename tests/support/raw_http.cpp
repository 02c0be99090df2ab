/*
 * Talks HTTP to a loopback server as raw bytes. raw_exchange sends the request unchanged and
 * collects whatever comes back until the server closes or the time runs out. parse_answer then
 * splits those bytes into the status, the headers in order, and the body. The two are independent,
 * so a test can still inspect bytes that parse_answer rejects.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pellwick::test {
namespace {

sockaddr_in address_of(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

}  // namespace

std::optional<std::string> RawAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
}

std::string raw_exchange(int port, std::string_view request, std::chrono::milliseconds limit,
                         const std::string& host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const auto address = address_of(host, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const auto done = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // A failed send stops sending; what was sent is still followed by the shutdown and the
        // read.
        if (done <= 0) break;
        sent += static_cast<std::size_t>(done);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        // Each poll waits only for the time left, so the limit bounds the whole read, not each
        // chunk.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

std::optional<RawAnswer> parse_answer(const std::string& raw) {
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    RawAnswer answer;
    std::size_t line_end = raw.find("\r\n");
    answer.status_line = raw.substr(0, line_end);
    // "HTTP/1.1 200" is twelve characters, the shortest line accepted. The code is the three
    // characters from offset 9, so "HTTP/1.1 404 Not Found" gives 404.
    if (answer.status_line.size() < 12) return std::nullopt;
    answer.status = std::stoi(answer.status_line.substr(9, 3));
    for (std::size_t start = line_end + 2; start < head_end;) {
        const auto end = raw.find("\r\n", start);
        const auto line = raw.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            // Only leading spaces are removed, so "X-A:  b " gives "b " with its trailing space.
            value.erase(0, value.find_first_not_of(' '));
            answer.headers.emplace_back(line.substr(0, colon), value);
        }
        start = end + 2;
    }
    // The body is everything after the blank line, whatever Content-Length says.
    answer.body = raw.substr(head_end + 4);
    return answer;
}

}  // namespace pellwick::test
