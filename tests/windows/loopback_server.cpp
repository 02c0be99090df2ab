#include "tests/windows/loopback_server.h"

#include <ws2tcpip.h>

namespace pellwick::test {
namespace {

// The head and, where it announces one, the body.
std::string read_request(SOCKET connection) {
    std::string request;
    char buffer[4096];
    // wanted stays npos until the blank line ending the head arrives; it then becomes the head
    // length plus 4 plus the body. For example, a head ending at offset 50 with Content-Length 10
    // gives 64.
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        const int got = recv(connection, buffer, sizeof buffer, 0);
        // A closed or failed connection ends the read with whatever arrived.
        if (got <= 0) break;
        request.append(buffer, got);
        const auto head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos && wanted == std::string::npos) {
            std::size_t body = 0;
            for (auto name : {"Content-Length: ", "content-length: "}) {
                const auto at = request.find(name);
                // Both header spellings are 16 characters long, so at + 16 is the first digit;
                // stoul stops at the following line break.
                if (at != std::string::npos && at < head_end) body = std::stoul(request.substr(at + 16));
            }
            wanted = head_end + 4 + body;
        }
    }
    return request;
}

void send_all(SOCKET connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int n = send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        // send may take only part of the buffer, so the loop resumes from sent; it gives up on an
        // error or a zero return.
        if (n <= 0) return;
        sent += n;
    }
}

}  // namespace

LoopbackServer::LoopbackServer(Routes routes) : routes_(std::move(routes)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the system assigns a free port, which getsockname then
    // reports.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    closesocket(listener_);  // ends accept
    thread_.join();
    WSACleanup();
}

void LoopbackServer::serve() {
    for (;;) {
        SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET) return;
        const auto request = read_request(connection);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // The text between the request line's first two spaces, query included: "GET /a?b=1
        // HTTP/1.1" gives "/a?b=1", the form the Routes keys use.
        const auto path = request.substr(request.find(' ') + 1,
                                         request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
        const auto route = routes_.find(path);
        const std::string answer =
            route != routes_.end() ? route->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        send_all(connection, answer);
        // Ends the sending side first, so the client sees the end of the stream even when the
        // answer's body is shorter than its Content-Length.
        shutdown(connection, SD_SEND);
        closesocket(connection);
    }
}

std::string answer(const std::string& status, const std::string& body, const std::string& headers) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace pellwick::test
