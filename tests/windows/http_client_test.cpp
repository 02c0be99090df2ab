// The HTTP client over WinHTTP against a real loopback server: redirects, error statuses, bodies that
// stream or break off, refused connections.
#include "pellwick/platform/http_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pellwick::platform {
namespace {

using Routes = std::map<std::string, std::string>;  // path with query -> the raw answer

// Answers each connection with the raw bytes routed to its path, then closes it: a body shorter than its
// Content-Length is as easy to send as a whole one. Records each request as it arrived.
class LoopbackServer {
  public:
    explicit LoopbackServer(Routes routes) : routes_(std::move(routes)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        closesocket(listener_);  // ends accept
        thread_.join();
        WSACleanup();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            SOCKET connection = accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const auto request = read_request(connection);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const auto path = request.substr(request.find(' ') + 1,
                                             request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
            const auto route = routes_.find(path);
            const std::string answer =
                route != routes_.end() ? route->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            send_all(connection, answer);
            shutdown(connection, SD_SEND);
            closesocket(connection);
        }
    }
    // The head and, where it announces one, the body.
    static std::string read_request(SOCKET connection) {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            const int got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, got);
            const auto head_end = request.find("\r\n\r\n");
            if (head_end != std::string::npos && wanted == std::string::npos) {
                std::size_t body = 0;
                for (auto name : {"Content-Length: ", "content-length: "}) {
                    const auto at = request.find(name);
                    if (at != std::string::npos && at < head_end) body = std::stoul(request.substr(at + 16));
                }
                wanted = head_end + 4 + body;
            }
        }
        return request;
    }
    static void send_all(SOCKET connection, const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const int n = send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0) return;
            sent += n;
        }
    }

    Routes routes_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string answer(const std::string& status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

HttpRequest get(const LoopbackServer& server, const std::string& path) {
    HttpRequest request;
    request.url = server.url(path);
    request.timeout = std::chrono::seconds(10);
    return request;
}

class WinHttpClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { http_global_init(); }
};

TEST_F(WinHttpClient, FollowsRedirectsAndPostBecomesAGetAfter303) {
    LoopbackServer server(Routes{
        {"/start", answer("302 Found", "", "Location: /middle\r\n")},
        {"/middle", answer("308 Permanent Redirect", "", "Location: /final?x=1\r\n")},
        {"/final?x=1", answer("200 OK", "arrived", "Content-Type: text/plain\r\n")},
        {"/form", answer("303 See Other", "", "Location: /final?x=1\r\n")},
    });
    const auto response = http_send(get(server, "/start"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(response.url, server.url("/final?x=1"));

    auto post = get(server, "/form");
    post.method = "POST";
    post.body = "code=abc";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(http_send(post).body, "arrived");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[3].starts_with("POST /form ")) << requests[3];
    EXPECT_TRUE(requests[3].ends_with("\r\n\r\ncode=abc")) << requests[3];
    EXPECT_TRUE(requests[4].starts_with("GET /final?x=1 ")) << requests[4];
    EXPECT_EQ(requests[4].find("code=abc"), std::string::npos) << "the body is not sent again";
}

TEST_F(WinHttpClient, ErrorStatusCarriesItsBody) {
    LoopbackServer server(Routes{{"/missing", answer("404 Not Found", "<p>gone</p>")}});
    try {
        http_send(get(server, "/missing"));
        FAIL() << "a 404 is not a success";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.response().body, "<p>gone</p>");
    }
}

TEST_F(WinHttpClient, SinkReceivesTheWholeBodyInPieces) {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    LoopbackServer server(Routes{{"/update", answer("200 OK", big, "Content-Type: application/octet-stream\r\n")}});
    auto request = get(server, "/update");
    std::string received;
    int pieces = 0;
    request.body_sink = [&](const HttpResponse& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        received.append(chunk);
        ++pieces;
    };
    const auto response = http_send(request);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
    EXPECT_GT(pieces, 1);
}

// A download that breaks off must never look complete, whether collected or streamed.
TEST_F(WinHttpClient, BodyCutShortAndRefusedConnectionsAreNetworkErrors) {
    LoopbackServer server(Routes{{"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part of it"}});
    for (bool streamed : {false, true}) {
        auto request = get(server, "/cut");
        if (streamed) request.body_sink = [](const HttpResponse&, std::string_view) {};
        try {
            http_send(request);
            ADD_FAILURE() << "a short body was accepted";
        } catch (const HttpNetworkError& error) {
            const std::string text = error.what();
            EXPECT_TRUE(text.starts_with("The download from " + request.url +
                                         " broke off after 15 of 1000 bytes"))
                << text;
            EXPECT_EQ(text.find("successfully"), std::string::npos) << text;
        }
    }

    std::string refused_url;
    {
        LoopbackServer closed(Routes{});
        refused_url = closed.url("/");
    }
    HttpRequest refused;
    refused.url = refused_url;
    refused.timeout = std::chrono::seconds(5);
    EXPECT_THROW(http_send(refused), HttpNetworkError);
}

}  // namespace
}  // namespace pellwick::platform
