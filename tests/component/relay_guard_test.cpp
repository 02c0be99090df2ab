// The relay's listener against requests it must not forward: refused methods and paths, broken and
// oversized requests, slow clients and floods. It answers each clearly, never runs the completion callback,
// and goes on serving. No server is needed: nothing here reaches one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pellwick/desktop/relay.h"
#include "tests/support/raw_http.h"
#include "tests/support/standin.h"

namespace pellwick::desktop {
namespace {

using test::parse_answer;
using test::raw_exchange;

// Each test gets a fresh relay on a free port. callbacks_ is atomic because the relay runs the
// completion callback on its own thread.
class RelayGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = test::unused_port("127.0.0.1");
        // Nothing listens at the server's address: a request that were forwarded would get 502.
        start_relay("http://127.0.0.2:9", {{"callback_port", port_}}, [this] { ++callbacks_; });
    }
    // The status of the relay's answer, or 0 when it closed without one.
    int status_of(std::string_view request) {
        // The 30-second bound turns a relay that never answers into a failed check rather than a
        // stuck test.
        const auto answer = parse_answer(raw_exchange(port_, request, std::chrono::seconds(30)));
        return answer ? answer->status : 0;
    }
    // A path outside the callback gets 404, which shows the relay still accepts and parses after
    // the case before.
    void expect_still_serving() { EXPECT_EQ(status_of("GET /elsewhere HTTP/1.0\r\n\r\n"), 404); }

    int port_ = 0;
    std::atomic<int> callbacks_{0};
};

// Methods other than GET and POST get 501 even on the callback path. The path must match
// /auth/callback exactly, so a trailing slash, another case, an absolute URI or an extra segment
// gets 404.
TEST_F(RelayGuard, RefusesOtherMethodsAndPathsWithTheStandardAnswer) {
    const std::pair<std::string, int> cases[] = {
        {"HEAD /auth/callback HTTP/1.0\r\n\r\n", 501},
        {"PUT /auth/callback HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", 501},
        {"DELETE /nowhere HTTP/1.0\r\n\r\n", 501},
        {"BREW /auth/callback HTTP/1.0\r\n\r\n", 501},
        {"GET /auth/callback/ HTTP/1.0\r\n\r\n", 404},
        {"GET /Auth/callback HTTP/1.0\r\n\r\n", 404},
        {"GET / HTTP/1.0\r\n\r\n", 404},
        {"GET http://127.0.0.1/auth/callback HTTP/1.0\r\n\r\n", 404},
        {"POST /auth/callback/x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", 404},
    };
    for (const auto& [request, status] : cases) {
        const auto answer = parse_answer(raw_exchange(port_, request));
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->status, status) << request;
        // Every refusal is a full HTTP/1.0 answer with the relay's Server name, a Date, an HTML
        // type and a length that matches the body.
        EXPECT_TRUE(answer->status_line.starts_with("HTTP/1.0 ")) << answer->status_line;
        EXPECT_TRUE(answer->header("Server").value_or("").starts_with("VelmoraTallyfoldRelay")) << request;
        EXPECT_TRUE(answer->header("Date")) << request;
        EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8") << request;
        EXPECT_EQ(answer->header("Content-Length"), std::to_string(answer->body.size())) << request;
    }
    EXPECT_EQ(callbacks_, 0);
}

TEST_F(RelayGuard, AnswersBrokenAndOversizedRequestsAndGoesOnServing) {
    // One header of 70000 bytes, and 5000 short ones totalling about 99 KB, both get 431.
    const std::string huge_header =
        "GET /auth/callback HTTP/1.0\r\nX-Filler: " + std::string(70000, 'a') + "\r\n\r\n";
    const std::string many_headers = [] {
        std::string request = "GET /auth/callback HTTP/1.0\r\n";
        for (int i = 0; i < 5000; ++i) request += "X-" + std::to_string(i) + ": 1234567890\r\n";
        return request + "\r\n";
    }();
    // A declared length of 2000000 gets 413 whether or not the body follows, so the limit is
    // judged from the header.
    const std::string huge_body =
        "POST /auth/callback HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n" + std::string(2000000, 'b');
    // The explicit length keeps the NUL inside the target, where a plain C string would end. Two
    // differing Content-Length headers, a chunked body and a length too large for any integer all
    // get 400.
    const std::pair<std::string, int> cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /auth/callback\r\n\r\n", 400},
        {"GET /auth/callback HTTP/9.9.9\r\n\r\n", 400},
        {"GET /auth/ca llback HTTP/1.0\r\n\r\n", 400},
        {std::string("GET /auth/callback\0 HTTP/1.0\r\n\r\n", 33), 400},
        {"GET /auth/callback HTTP/1.0\r\nNo colon here\r\n\r\n", 400},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: -5\r\n\r\n", 400},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"POST /auth/callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {huge_header, 431},
        {many_headers, 431},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n", 413},
        {huge_body, 413},
        // Broken off before the request was whole: nothing to answer.
        {"GET /auth/callback HTTP/1.0\r\nHost:", 0},
        {"POST /auth/callback HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", 0},
        {"", 0},
    };
    // Each case is followed by a normal request, which shows one bad client leaves the listener
    // working.
    for (const auto& [request, status] : cases) {
        EXPECT_EQ(status_of(request), status) << request.substr(0, 80);
        expect_still_serving();
    }
    EXPECT_EQ(callbacks_, 0);
}

// A socket that stays open, having sent these bytes.
struct OpenConnection {
    OpenConnection(int port, std::string_view bytes) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected && !bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ~OpenConnection() { ::close(fd); }
    // What the relay sent before it closed the connection (within the limit).
    std::string until_closed(std::chrono::seconds limit) {
        std::string text;
        char chunk[4096];
        pollfd entry{fd, POLLIN, 0};
        // Each poll waits up to the limit afresh, so the bound applies to silence between chunks.
        // A recv of 0 means the relay closed, and a poll that times out appends "<still open>" to
        // mark a connection that never closed.
        while (::poll(&entry, 1, static_cast<int>(limit.count() * 1000)) > 0) {
            const auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text + "<still open>";
    }
    int fd = -1;
    bool connected = false;
};

// The silent client and the dribbling one, which adds a header line each second, both end with 408
// within 60 seconds. Another client is answered in the meantime, so a waiting connection does not
// hold up the listener.
TEST_F(RelayGuard, CutsOffAClientThatSendsNothingOrDribbles) {
    OpenConnection silent(port_, "");
    OpenConnection dribbling(port_, "GET /auth/callback HTTP/1.0\r\n");
    ASSERT_TRUE(silent.connected && dribbling.connected);
    // Others are answered meanwhile.
    expect_still_serving();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::send(dribbling.fd, "X: y\r\n", 6, MSG_NOSIGNAL);
    }
    const auto cut = parse_answer(dribbling.until_closed(std::chrono::seconds(60)));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 408);
    EXPECT_EQ(parse_answer(silent.until_closed(std::chrono::seconds(60)))->status, 408);
    expect_still_serving();
    EXPECT_EQ(callbacks_, 0);
}

// Linux lists one entry per thread of this process under /proc/self/task.
int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// RELAY_CONNECTIONS + 8 half-sent requests stay open. After a second the process may have grown by
// at most RELAY_CONNECTIONS threads, since the OpenConnections themselves start none.
TEST_F(RelayGuard, AFloodOfConnectionsIsServedByABoundedNumberOfThreads) {
    const int before = thread_count();
    std::vector<std::unique_ptr<OpenConnection>> flood;
    for (int i = 0; i < detail::RELAY_CONNECTIONS + 8; ++i)
        flood.push_back(std::make_unique<OpenConnection>(port_, "GET /auth/callback HTTP/1.0\r\n"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(thread_count(), before + detail::RELAY_CONNECTIONS);
    // Once the flood is cut off, the relay answers again.
    expect_still_serving();
    EXPECT_EQ(callbacks_, 0);
}

TEST_F(RelayGuard, ListensOnTheIpv4LoopbackAddressOnlyInAThreadOfItsOwnName) {
    expect_still_serving();
    EXPECT_EQ(raw_exchange(port_, "GET / HTTP/1.0\r\n\r\n", std::chrono::seconds(5), "127.0.0.2"), "");
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named |= name == "oauth-relay";
    }
    EXPECT_TRUE(named);
}

// start_relay returns without throwing both when the port is held and for 70000, which is beyond
// the 65535 a TCP port can be. The fixture's relay still answers afterwards.
TEST_F(RelayGuard, APortThatIsTakenMeansNoRelayAndNoFailure) {
    // The fixture's relay holds the port: a second one can't listen there and says nothing.
    start_relay("http://127.0.0.2:10", {{"callback_port", port_}}, [this] { callbacks_ += 100; });
    start_relay("http://127.0.0.2:10", {{"callback_port", 70000}}, [] {});
    expect_still_serving();
}

}  // namespace
}  // namespace pellwick::desktop
